#pragma once
// The program's only window: a URL box, Navigate, the three cookie buttons,
// the activity log and the browser view below it. It owns all of the
// program's state.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "browser/TWebBrowserWithCookies.h"
#include "cookies/FileActions.h"
#include "platform/runtime/FormatSettings.h"
#include "platform/ui/Form.h"
#include "platform/ui/StdCtrls.h"

class TForm1 : public TForm {
public:
    // Creates the window hidden at its designed size, runs FormCreate and the
    // first FormResize.
    TForm1();
    // The browser goes first: its handlers use the controls below.
    ~TForm1() override;

    TEdit eURL;
    TButton btNavigate;
    TButton btSaveCookies;
    TButton btLoadCookies;
    TButton btDeleteCookies;
    TMemo memo;

    void FormCreate(TObject* Sender);
    void FormResize(TObject* Sender);
    void eURLKeyDown(TObject* Sender, WORD& Key, char32_t& KeyChar, TShiftState Shift);
    void btNavigateClick(TObject* Sender);
    void btSaveCookiesClick(TObject* Sender);
    void btLoadCookiesClick(TObject* Sender);
    void btDeleteCookiesClick(TObject* Sender);

    // The second half of a save: the browser's answer to btSaveCookiesClick.
    void BrowserGetCookies(TObject* Sender, const std::vector<TWebBrowserCookie>& ACookies);
    // Loads the cookie file into the browser.
    void AddCookies();

    // Runs the main loop until every Save, Load and Delete asked for has
    // reached the files, at most limit: what the user asked of the files
    // before closing the window still happens. True when all did.
    bool FinishFileActions(std::chrono::milliseconds limit);

    // The cookie file's full path: beside the executable, or in the user's
    // data folder when the program runs installed.
    std::string cookiesFilename;
    // The browser view; the window owns it.
    TWebBrowserWithCookies* browser = nullptr;
    // The fixed date-time format of the cookie file.
    TFormatSettings myFormatSettings;

private:
    friend struct TForm1TestAccess;
    // Save, Load and Delete Cookies on the files, in the order clicked.
    std::unique_ptr<IBrowserData> browserData_;
    std::unique_ptr<IActivityLog> memoLog_;
    std::unique_ptr<TCookieFileActions> fileActions_;
};
