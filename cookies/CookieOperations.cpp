/*
 * Loads cookies in two stages that share only a TCookieFileForLoad: one reads the bytes, the other
 * walks the lines and acts on each verdict as it is made. Deciding is kept in ClassifyCookieLines,
 * which touches neither store nor log; its visit callback does the adding and logging.
 */
#include "cookies/CookieOperations.h"

#include <utility>

#include "cookies/CookieFile.h"
#include "platform/runtime/Errors.h"
#include "platform/runtime/Files.h"

// A cookie that expires exactly at nowUtc is still loaded.
bool LoadWouldAdd(const TWebBrowserCookie& cookie, TDateTime nowUtc) { return !(nowUtc > cookie.Expires); }

namespace {

// The line's cookie is made in its place: this runs for every line loaded.
TCookieLine ClassifyCookieLine(size_t number, const TCookieFields& fields, const TFormatSettings& settings,
                               TDateTime nowUtc) {
    // Must come before kept is used: with fewer than nine fields its tail still holds views from
    // an earlier line.
    if (fields.count != kCookieFieldCount) return {number, TLineVerdict::WrongFieldCount, fields.count, {}, {}};
    try {
        TCookieLine line{number, TLineVerdict::Load, fields.count, CookieFromFields(fields.kept, settings), {}};
        if (!LoadWouldAdd(line.cookie, nowUtc)) line.verdict = TLineVerdict::Expired;
        return line;
    } catch (const EConvertError& error) {
        // Only a failed conversion becomes a verdict; any other exception leaves the whole load.
        return {number, TLineVerdict::BadExpiry, fields.count, {}, error.Message};
    }
}

}  // namespace

void ClassifyCookieLines(TCookieFileLines lines, const TFormatSettings& settings, TDateTime nowUtc,
                         const std::function<bool(TCookieLine&)>& visit) {
    std::string_view text;
    if (!lines.Next(text)) return;  // the header
    TCookieFields fields;
    // Every line takes a number, skipped ones too, so number matches the line's place in the file.
    // An empty line counts as zero fields and gets WrongFieldCount.
    for (size_t number = 2; lines.Next(text, fields); ++number) {
        TCookieLine line = ClassifyCookieLine(number, fields, settings, nowUtc);
        // visit runs before the verdict is checked, so the caller still hears of the BadExpiry
        // line that ends the walk.
        if (!visit(line) || line.verdict == TLineVerdict::BadExpiry) return;
    }
}

TCookieFileForLoad ReadCookieFileForLoad(const std::string& path) {
    TCookieFileForLoad read;
    // Anything else at the path (a folder, a FIFO) is reported by reading.
    read.exists = PathExists(path);
    if (read.exists) read.bytes = ReadFileContents(path);
    return read;
}

void AddReadCookies(const std::string& path, const TCookieFileForLoad& read, const TFormatSettings& settings,
                    TDateTime nowUtc, ICookieStore& store, IActivityLog& log) {
    if (!read.exists) {
        log.AppendLine("Cookie-File not exists: " + path);
        return;
    }
    size_t added = 0;
    ClassifyCookieLines(TCookieFileLines(read.bytes), settings, nowUtc, [&](TCookieLine& line) {
        switch (line.verdict) {
            case TLineVerdict::WrongFieldCount:
                log.AppendLine("Cookie with wrong length " + std::to_string(line.fieldCount));
                break;
            case TLineVerdict::BadExpiry:
                // Passes out through ClassifyCookieLines, so the closing "Add N cookies" line is
                // not logged for a load that stops here.
                throw EConvertError(line.error);
            case TLineVerdict::Expired:
                break;
            case TLineVerdict::Load:
                // A cookie the store refuses with an Exception costs only itself: it is logged,
                // not counted, and the next line follows. One good, one expired and one refused
                // cookie end in "Add 1 cookies".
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

void AddCookiesFromFile(const std::string& path, const TFormatSettings& settings, ICookieStore& store,
                        IActivityLog& log, TDateTime nowUtc) {
    // The read finishes before AddReadCookies starts, so a read error leaves store and log
    // untouched.
    AddReadCookies(path, ReadCookieFileForLoad(path), settings, nowUtc, store, log);
}
