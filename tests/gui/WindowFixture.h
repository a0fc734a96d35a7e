#pragma once
// The program's main window as a user meets it, with a cookie file in a
// folder of its own, a local test server, and the error reports caught: the
// helpers click, read the log and wait for what the window says.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../unit/TempDir.h"
#include "LocalCookie.h"
#include "MainLoop.h"
#include "TestServer.h"
#include "app/MainForm.h"
#include "app/MainFormTestAccess.h"
#include "cookies/CookieFile.h"
#include "cookies/CookieText.h"
#include "platform/ui/Application.h"

using Lines = std::vector<std::string>;

// A click as the button's own signal delivers it, errors and all.
inline void Click(TButton& button) { g_signal_emit_by_name(button.Button().gobj(), "clicked"); }

// Every file action clicked so far has reached the files.
inline testing::AssertionResult FileActionsDone(const TForm1& form) {
    return RunUntil([&] { return TForm1TestAccess::FileActionsDone(form); }, "the file actions to end");
}

// The window's activity log, a line each.
inline Lines LogOf(const TForm1& form) {
    Lines lines;
    std::istringstream text(form.memo.Text());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}
inline bool LoggedIn(const TForm1& form, const std::string& line) {
    const Lines lines = LogOf(form);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class MainWindow : public testing::Test {
protected:
    void SetUp() override {
        previousReport_ = SetErrorReport([this](const std::string& text) { reports.push_back(text); });
        Open();
    }
    void TearDown() override {
        form.reset();
        SetErrorReport(std::move(previousReport_));
    }

    void Open() {
        form = std::make_unique<TForm1>();
        form->cookiesFilename = cookieFile;
        form->present();
        ASSERT_TRUE(RunUntil([&] { return form->get_mapped(); }, "the window to appear"));
    }

    Lines Log() const { return LogOf(*form); }
    bool Logged(const std::string& line) const { return LoggedIn(*form, line); }
    size_t Count(const std::string& prefix) const {
        const Lines lines = Log();
        return static_cast<size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const auto& l) { return l.rfind(prefix, 0) == 0; }));
    }

    // Types the URL and lets Navigate load it to the end.
    void LoadPage(const std::string& url) {
        int loaded = 0;
        form->browser->OnNavigateComplete = [&](TObject*, const std::string&) { ++loaded; };
        form->eURL.SetText(url);
        Click(form->btNavigate);
        ASSERT_TRUE(RunUntil([&] { return loaded > 0; }, "the page " + url + " to load"));
        form->browser->OnNavigateComplete = nullptr;
    }
    std::string EchoedCookies() {
        const size_t before = server.EchoedCookieHeaders().size();
        LoadPage(server.Url("/echo"));
        return server.EchoedCookieHeaders().size() > before ? server.EchoedCookieHeaders().back() : "(no request)";
    }
    void Save(size_t expectedCount) {
        const size_t before = Count("BrowserGetCookies (");
        Click(form->btSaveCookies);
        ASSERT_TRUE(RunUntil([&] { return Count("BrowserGetCookies (") > before; }, "the cookies to come"));
        ASSERT_TRUE(FileActionsDone(*form));
        EXPECT_TRUE(Logged("BrowserGetCookies (" + std::to_string(expectedCount) + ")"));
    }
    // Load Cookies, to its end.
    void Load() {
        Click(form->btLoadCookies);
        ASSERT_TRUE(FileActionsDone(*form));
    }
    void Delete() {
        Click(form->btDeleteCookies);
        ASSERT_TRUE(FileActionsDone(*form));
    }
    void WriteCookieFileLines(const Lines& lines) {
        std::string bytes = "\xEF\xBB\xBF";
        for (const auto& line : lines) bytes += line + "\r\n";
        WriteBytes(cookieFile, bytes);
    }
    std::string CookieLine(const std::string& name, const std::string& value, TDateTime expires) {
        return CookieToLine(LocalCookie(name, value, expires), MakeCookieFormatSettings());
    }

    TempDir dir;
    std::string cookieFile = dir.File("kessarvine.cfg");
    TestServer server;
    std::unique_ptr<TForm1> form;
    Lines reports;

private:
    TErrorReport previousReport_;
};
