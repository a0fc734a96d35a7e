// Load Cookies itself, from the file to the browser's store, on any bytes:
// it ends normally or with one of the documented errors, every cookie it
// hands to the browser is written back to a line that reads as the same
// cookie, and its summary counts exactly the cookies it handed over.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cookies/CookieFile.h"
#include "cookies/CookieOperations.h"
#include "cookies/CookieText.h"
#include "platform/runtime/Errors.h"

namespace {

const TFormatSettings& Format() {
    static const TFormatSettings format = MakeCookieFormatSettings();
    return format;
}

class CheckingStore : public ICookieStore {
public:
    void AddCookie(TWebBrowserCookie cookie) override {
        const std::string line = CookieToLine(cookie, Format());
        if (CookieFromFields(SplitCookieLine(line), Format()) != cookie) std::abort();
        ++added;
    }
    void DeleteAllCookies() override {}
    size_t added = 0;
};

class LastLine : public IActivityLog {
public:
    void AppendLine(const std::string& line) override { last = line; }
    std::string last;
};

// The input as a file in memory, so that the load reads it as it reads a
// cookie file on disk.
const std::string& InputFile(const std::uint8_t* data, size_t size) {
    static const int fd = ::memfd_create("kessarvine.cfg", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
        std::abort();
    }
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string& path = InputFile(data, size);
    CheckingStore store;
    LastLine log;
    try {
        AddCookiesFromFile(path, Format(), store, log, NowUTC());
    } catch (const EEncodingError&) {
        return 0;
    } catch (const EConvertError&) {
        return 0;
    }
    if (log.last != "Add " + std::to_string(store.added) + " cookies") std::abort();
    return 0;
}
