// list and check: what Load Cookies would make of the cookie file; path:
// where that file is.
#include <ctime>
#include <iostream>

#include "cli/Commands.h"
#include "cli/ToolIO.h"
#include "platform/component/CookieConversion.h"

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
    for (const auto& line : ReadCookieFile(file)) {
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
    return status;
}

int Check(const std::string& given) {
    const std::string file = CookieFileOrDefault(given);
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
                          << added << " cookies\n";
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
    std::cout << "Load Cookies would add " << added << " cookies\n";
    return 0;
}
