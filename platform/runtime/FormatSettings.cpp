#include "platform/runtime/FormatSettings.h"

#include <langinfo.h>
#include <locale.h>

namespace {

// Locale texts are multi-byte in general; the separators here are single
// characters, so a separator that is not plain ASCII keeps its default.
char SingleAsciiChar(const char* text, char fallback) {
    if (text != nullptr && text[0] != '\0' && text[1] == '\0' && static_cast<unsigned char>(text[0]) < 0x80) {
        return text[0];
    }
    return fallback;
}

}  // namespace

TFormatSettings TFormatSettings::Create() {
    TFormatSettings settings;
    // "" selects the user's locale from the environment without touching the
    // process-wide locale that other code relies on.
    locale_t user = newlocale(LC_TIME_MASK | LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (user == static_cast<locale_t>(nullptr)) {
        user = newlocale(LC_TIME_MASK | LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    }
    if (user != static_cast<locale_t>(nullptr)) {
        settings.DecimalSeparator = SingleAsciiChar(nl_langinfo_l(RADIXCHAR, user), '.');
        settings.ThousandSeparator = SingleAsciiChar(nl_langinfo_l(THOUSEP, user), ',');
        settings.ShortDateFormat = nl_langinfo_l(D_FMT, user);
        settings.LongDateFormat = settings.ShortDateFormat;
        settings.ShortTimeFormat = nl_langinfo_l(T_FMT, user);
        settings.LongTimeFormat = settings.ShortTimeFormat;
        freelocale(user);
    }
    return settings;
}
