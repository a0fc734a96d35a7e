#include "cookies/CookieOperations.h"

#include <utility>

#include "cookies/CookieFile.h"
#include "platform/runtime/Errors.h"
#include "platform/runtime/Files.h"

std::string SaveReportedCookies(const std::vector<TWebBrowserCookie>& cookies, const std::string& path,
                                const TFormatSettings& settings, IActivityLog& log) {
    log.AppendLine("BrowserGetCookies (" + std::to_string(cookies.size()) + ")");
    if (cookies.empty()) return "";
    // The installed program's file lives in a data folder that the first
    // save may have to make.
    MakeFolders(FolderOf(path));
    std::string bytes = EncodeCookieFile(cookies, settings);
    ReplaceFilesContents({{path, bytes, true}});
    return bytes;
}

bool LoadWouldAdd(const TWebBrowserCookie& cookie, TDateTime nowUtc) { return !(nowUtc > cookie.Expires); }

namespace {

// The line's cookie is made in its place: this runs for every line loaded.
TCookieLine ClassifyCookieLine(size_t number, const TCookieFields& fields, const TFormatSettings& settings,
                               TDateTime nowUtc) {
    if (fields.count != kCookieFieldCount) return {number, TLineVerdict::WrongFieldCount, fields.count, {}, {}};
    try {
        TCookieLine line{number, TLineVerdict::Load, fields.count, CookieFromFields(fields.kept, settings), {}};
        if (!LoadWouldAdd(line.cookie, nowUtc)) line.verdict = TLineVerdict::Expired;
        return line;
    } catch (const EConvertError& error) {
        return {number, TLineVerdict::BadExpiry, fields.count, {}, error.Message};
    }
}

}  // namespace

void ClassifyCookieLines(TCookieFileLines lines, const TFormatSettings& settings, TDateTime nowUtc,
                         const std::function<bool(TCookieLine&)>& visit) {
    std::string_view text;
    if (!lines.Next(text)) return;  // the header
    TCookieFields fields;
    for (size_t number = 2; lines.Next(text, fields); ++number) {
        TCookieLine line = ClassifyCookieLine(number, fields, settings, nowUtc);
        if (!visit(line) || line.verdict == TLineVerdict::BadExpiry) return;
    }
}

void AddCookiesFromFile(const std::string& path, const TFormatSettings& settings, ICookieStore& store,
                        IActivityLog& log, TDateTime nowUtc) {
    // Anything else at the path (a folder, a FIFO) is reported by reading.
    if (!PathExists(path)) {
        log.AppendLine("Cookie-File not exists: " + path);
        return;
    }
    const std::string bytes = ReadFileContents(path);
    size_t added = 0;
    ClassifyCookieLines(TCookieFileLines(bytes), settings, nowUtc, [&](TCookieLine& line) {
        switch (line.verdict) {
            case TLineVerdict::WrongFieldCount:
                log.AppendLine("Cookie with wrong length " + std::to_string(line.fieldCount));
                break;
            case TLineVerdict::BadExpiry:
                throw EConvertError(line.error);
            case TLineVerdict::Expired:
                break;
            case TLineVerdict::Load:
                try {
                    store.AddCookie(std::move(line.cookie));
                    ++added;
                } catch (const Exception& error) {
                    log.AppendLine("addCookies-Exception: " + error.Message);
                }
                break;
        }
        return true;
    });
    log.AppendLine("Add " + std::to_string(added) + " cookies");
}

void DeleteCookiesEverywhere(const std::string& path, ICookieStore& store) {
    store.DeleteAllCookies();
    DeleteFileIfExists(path);
    // Whoever deletes means it: no earlier login stays behind either.
    DeleteFileIfExists(PreviousGenerationPath(path));
}
