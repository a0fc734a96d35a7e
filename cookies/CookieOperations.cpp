#include "cookies/CookieOperations.h"

#include "cookies/CookieFile.h"
#include "platform/runtime/Errors.h"
#include "platform/runtime/Files.h"

void SaveReportedCookies(const std::vector<TTMSFNCWebBrowserCookie>& cookies, const std::string& path,
                         const TFormatSettings& settings, IActivityLog& log) {
    log.AppendLine("BrowserGetCookies (" + std::to_string(cookies.size()) + ")");
    if (cookies.empty()) return;
    WriteCookieFile(path, cookies, settings);
}

void AddCookiesFromFile(const std::string& path, const TFormatSettings& settings, ICookieStore& store,
                        IActivityLog& log, TDateTime nowUtc) {
    if (!FileExists(path)) {
        log.AppendLine("Cookie-File not exists: " + path);
        return;
    }
    const std::string bytes = ReadFileContents(path);
    const std::vector<std::string_view> lines = DecodeCookieFileLines(bytes);
    size_t added = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        const auto fields = SplitCookieLine(lines[i]);
        if (fields.size() != kCookieFieldCount) {
            log.AppendLine("Cookie with wrong length " + std::to_string(fields.size()));
            continue;
        }
        const TTMSFNCWebBrowserCookie cookie = CookieFromFields(fields, settings);
        if (nowUtc > cookie.Expires) continue;
        try {
            store.AddCookie(cookie);
            ++added;
        } catch (const Exception& error) {
            log.AppendLine("addCookies-Exception: " + error.Message);
        }
    }
    log.AppendLine("Add " + std::to_string(added) + " cookies");
}

void DeleteCookiesEverywhere(const std::string& path, ICookieStore& store) {
    store.DeleteAllCookies();
    DeleteFileIfExists(path);
}
