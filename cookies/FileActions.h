#pragma once
// Save, Load and Delete Cookies as the files meet them: one queue of file
// actions, carried out one at a time in the order the user asked for them,
// whatever order the browser's answers come back in. Save, Save, Delete
// leaves nothing saved; Delete, Save saves what the browser holds after the
// Delete; Save, Load reads what that Save wrote.
//
// Each action makes its browser calls as it is asked for, so that they take
// their turns among the browser's calls in the same order (a Load keeps a
// place there for the cookies it has still to read). The file work (reads,
// writes, lock waits, the previous generation) runs away from the main loop,
// so the window answers meanwhile; the browser, the log and the boxes are
// reached from the main loop only.
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cookies/CookieOperations.h"
#include "platform/component/WebBrowserSiteStorage.h"
#include "platform/runtime/DateTime.h"
#include "platform/runtime/FormatSettings.h"

// What the actions need of the browser. Its answers come later, on the main
// loop, never inside the call that asks; every call is answered (the
// browser's turns each have an end), which is what a Save waits for.
class IBrowserData : public ICookieStore {
public:
    // Asks for every cookie; the answer is handed to
    // TCookieFileActions::CookiesListed.
    virtual void ListCookies() = 0;
    virtual void ReadSiteStorage(TWebBrowserSiteStorageAnswer answer) = 0;
    virtual void RestoreSiteStorage(std::vector<TWebBrowserOriginStorage> origins,
                                    TWebBrowserSiteStorageAnswer answer) = 0;
    virtual void ClearSiteStorage() = 0;
    // A place among the browser's calls for calls made later; the calls
    // that calls makes take it.
    virtual unsigned KeepPlace() = 0;
    virtual void FillPlace(unsigned place, const std::function<void()>& calls) = 0;
};

// Runs work away from the main loop, then done on it with what work raised
// (nullptr when it returned).
using TRunAway = std::function<void(std::function<void()> work, std::function<void(std::exception_ptr error)> done)>;

class TCookieFileActions {
public:
    struct Setup {
        IBrowserData* browser = nullptr;
        IActivityLog* log = nullptr;
        // Tells the user of a failure, in a box.
        std::function<void(const std::string& message)> reportError;
        TRunAway runAway;
        std::function<TDateTime()> nowUtc;
    };

    explicit TCookieFileActions(Setup setup);
    ~TCookieFileActions();
    TCookieFileActions(const TCookieFileActions&) = delete;
    TCookieFileActions& operator=(const TCookieFileActions&) = delete;

    // Each action works on the cookie file at cookieFile (and the storage
    // file beside it), its dates in format.

    // Asks the browser for its cookies and its site storage; the files are
    // written once both have come and every action before has ended.
    void Save(const std::string& cookieFile, const TFormatSettings& format);
    // The browser's answer to a Save's ListCookies. An answer that no Save
    // waits for is saved all the same, with the site storage asked for now.
    void CookiesListed(std::vector<TWebBrowserCookie> cookies, const std::string& cookieFile,
                       const TFormatSettings& format);
    // Reads the files and gives the browser what they hold, at the place the
    // click kept among its calls.
    void Load(const std::string& cookieFile, const TFormatSettings& format);
    // Clears the browser's cookies and site storage, then deletes the files.
    void Delete(const std::string& cookieFile);

    // Nothing is queued or under way, and no answer of the browser's is
    // awaited.
    bool Idle() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};
