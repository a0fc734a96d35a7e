#pragma once
// Loading the cookie file into the browser: what loading decides for each
// line, read away from the main loop, and the cookies handed to the browser
// afterwards. Nothing is kept between calls; the operations work on what
// they are handed: the file's path, the fixed date-time format, the
// browser's cookie store and the activity log.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cookies/CookieFile.h"
#include "platform/component/WebBrowserCookie.h"
#include "platform/runtime/DateTime.h"
#include "platform/runtime/FormatSettings.h"

// What the operations need of the browser.
class ICookieStore {
public:
    virtual ~ICookieStore() = default;
    // The store may keep the cookie it is given.
    virtual void AddCookie(TWebBrowserCookie cookie) = 0;
    virtual void DeleteAllCookies() = 0;
};

// Where the operations report what they did: one call, one line.
class IActivityLog {
public:
    virtual ~IActivityLog() = default;
    virtual void AppendLine(const std::string& line) = 0;
};

// What loading decides for one line of the cookie file after the header.
enum class TLineVerdict {
    WrongFieldCount,  // not nine fields: reported, skipped
    BadExpiry,        // the expiry does not convert: the load stops here
    Expired,          // expired (session cookies always are): skipped silently
    Load,             // handed to the browser
};

struct TCookieLine {
    size_t number;  // 1 is the header
    TLineVerdict verdict;
    size_t fieldCount;
    TWebBrowserCookie cookie;  // for Expired and Load
    std::string error;         // for BadExpiry
};

// Whether loading hands the cookie to the browser at nowUtc (UTC): only when
// it has not expired; session cookies always have.
bool LoadWouldAdd(const TWebBrowserCookie& cookie, TDateTime nowUtc);

// Goes through the lines after the header as loading does, telling visit what
// it decides for each; stops after a BadExpiry line or when visit returns false.
// visit may take the line's cookie.
void ClassifyCookieLines(TCookieFileLines lines, const TFormatSettings& settings, TDateTime nowUtc,
                         const std::function<bool(TCookieLine&)>& visit);

// The cookie file as loading reads it, away from the main loop.
struct TCookieFileForLoad {
    bool exists = false;
    std::string bytes;
};

// Reads the file at path; one that cannot be read raises the file's error.
TCookieFileForLoad ReadCookieFileForLoad(const std::string& path);

// Decides each line of what was read as of nowUtc (UTC) and adds every
// cookie that has not expired to the store, then logs "Add N cookies"; a
// missing file, and lines without nine fields, are logged. Bytes that are
// not UTF-8 raise EEncodingError before anything is added; an expiry that
// does not convert ends the load with EConvertError, leaving the cookies
// added so far in the store. path is the file's, for the log.
void AddReadCookies(const std::string& path, const TCookieFileForLoad& read, const TFormatSettings& settings,
                    TDateTime nowUtc, ICookieStore& store, IActivityLog& log);

// Both in one go, as Load Cookies does them one after the other.
void AddCookiesFromFile(const std::string& path, const TFormatSettings& settings, ICookieStore& store,
                        IActivityLog& log, TDateTime nowUtc);
