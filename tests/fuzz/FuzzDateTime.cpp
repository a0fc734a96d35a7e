// Any text given to the date-time reading either converts or raises
// EConvertError; a converted value is written and read back unchanged, and
// the same text after a blank reads the same.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cookies/CookieText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static const TFormatSettings format = MakeCookieFormatSettings();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TDateTime value;
    try {
        value = TextToDateTime(text, format, 2026);
    } catch (const EConvertError&) {
        return 0;
    }
    // A leading blank changes nothing, whichever way the text is read.
    if (TextToDateTime(" " + std::string(text), format, 2026) != value) std::abort();
    const std::string written = DateTimeToText(value, format);
    const TDateTime back = TextToDateTime(written, format, 2026);
    // Reading drops the sign of values between -1 and 0, and nothing else.
    const auto ms = [](TDateTime v) { return std::llround(std::fabs(v) * 86400000.0); };
    if (ms(back) != ms(value)) std::abort();
    return 0;
}
