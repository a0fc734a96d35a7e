// list and check: what Load Cookies would make of the cookie file; path:
// where that file is.
#include <ctime>
#include <iostream>

#include "cli/Commands.h"
#include "cli/ToolIO.h"
#include "cookies/CookieFile.h"
#include "cookies/CookieText.h"
#include "cookies/SiteStorageFile.h"
#include "platform/component/CookieConversion.h"
#include "platform/runtime/Files.h"

namespace {

// A loaded cookie keeps its expiry whatever its session flag says, so only
// one that is not loaded shows as a session cookie.
std::string LocalTime(const TWebBrowserCookie& cookie, bool loaded = false) {
    if (cookie.Session && !loaded) return "session";
    const auto seconds = UnixSecondsFromExpires(cookie.Expires);
    if (!seconds) return "session";
    const std::time_t t = static_cast<std::time_t>(*seconds);
    std::tm local{};
    localtime_r(&t, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &local);
    return text;
}

const char* SameSiteName(TWebBrowserSameSiteType value) {
    return value == sstLax ? "Lax" : value == sstSameSite ? "Strict" : "None";
}

std::string Flags(const TWebBrowserCookie& c) {
    std::string flags;
    if (c.Secure) flags += "Secure";
    if (c.HTTPOnly) flags += flags.empty() ? "HttpOnly" : ",HttpOnly";
    return flags.empty() ? "-" : flags;
}

}  // namespace

int PrintCookieFilePath() {
    std::cout << CookieFileOrDefault("") << "\n";
    return 0;
}

int List(const std::string& given, bool showValues) {
    const std::string file = CookieFileOrDefault(given);
    std::vector<std::vector<std::string>> rows = {
        {"DOMAIN", "PATH", "NAME", "VALUE", "EXPIRES", "FLAGS", "SAMESITE", "STATE"}};
    int status = 0;
    for (const auto& line : ReadSavedCookieFile(file)) {
        if (line.verdict == TLineVerdict::BadExpiry) {
            Warn(file + ":" + std::to_string(line.number) + ": " + line.error + "; Load Cookies stops here");
            status = kBadData;
            continue;
        }
        if (line.verdict == TLineVerdict::WrongFieldCount) continue;
        const auto& c = line.cookie;
        const bool loaded = line.verdict == TLineVerdict::Load;
        const char* state = loaded ? "loaded" : c.Session ? "session (not loaded)" : "expired (not loaded)";
        rows.push_back({c.Domain, c.Path, c.Name, showValues ? c.Value : kMasked, LocalTime(c, loaded), Flags(c),
                        SameSiteName(c.SameSite), state});
    }
    PrintTable(rows);
    // Logins kept in page storage only: what there is to see are the origins.
    if (!NameTaken(file)) {
        const std::string storage = SiteStorageFilePath(file);
        std::vector<TWebBrowserOriginStorage> origins;
        try {
            origins = DecodeSiteStorage(ReadInput(storage));
        } catch (const ESiteStorageError& error) {
            Fail(storage, error.Message);
        }
        std::cout << "\nno cookie file; the site storage of " << Counted(origins.size(), "origin") << " beside it:\n";
        for (const auto& origin : origins) std::cout << origin.Origin << "\n";
    }
    return status;
}

namespace {

// Load Cookies skips line 1 as the header, whatever it holds: a cookie there
// is never loaded, which check says.
void TellACookieOnTheHeaderLine(const std::string& file) {
    const std::string bytes = ReadInput(file);
    std::vector<std::string_view> lines;
    try {
        lines = DecodeCookieFileLines(bytes);
    } catch (const Exception&) {
        return;  // the lines below say so
    }
    if (lines.empty()) return;
    const auto fields = SplitCookieLine(lines[0]);
    if (fields.size() != kCookieFieldCount) return;
    try {
        const TWebBrowserCookie cookie = CookieFromFields(fields, MakeCookieFormatSettings());
        std::cout << "line 1: skipped as the header, though it holds a cookie (" << cookie.Name << " for "
                  << cookie.Domain << cookie.Path << "): Load Cookies never loads line 1\n";
    } catch (const EConvertError&) {
        // Not a cookie's expiry: a header, as line 1 should be.
    }
}

}  // namespace

int Check(const std::string& given) {
    const std::string file = CookieFileOrDefault(given);
    TellACookieOnTheHeaderLine(file);
    size_t added = 0;
    for (const auto& line : ReadCookieFile(file)) {
        const std::string at = "line " + std::to_string(line.number) + ": ";
        const std::string who = line.cookie.Name + " for " + line.cookie.Domain + line.cookie.Path;
        switch (line.verdict) {
            case TLineVerdict::WrongFieldCount:
                std::cout << at << "skipped: " << line.fieldCount << " fields, not 9 (logs \"Cookie with wrong length "
                          << line.fieldCount << "\")\n";
                break;
            case TLineVerdict::BadExpiry:
                std::cout << at << "stops the load: " << line.error << "\n";
                std::cout << "Load Cookies would stop at line " << line.number << " with an error after adding "
                          << Counted(added, "cookie") << "\n";
                return kBadData;
            case TLineVerdict::Expired:
                std::cout << at << "dropped: " << who
                          << (line.cookie.Session ? " is a session cookie" : " expired " + LocalTime(line.cookie))
                          << "\n";
                break;
            case TLineVerdict::Load:
                std::cout << at << "adds " << who << "\n";
                ++added;
                break;
        }
    }
    std::cout << "Load Cookies would add " << Counted(added, "cookie") << "\n";
    return 0;
}
