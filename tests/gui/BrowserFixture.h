#pragma once
// A shown window holding a browser view, a local test server, and helpers
// that wait for the browser's answers on the main loop.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MainLoop.h"
#include "TestServer.h"
#include "browser/TWebBrowserWithCookies.h"
#include "platform/ui/Form.h"

class BrowserFixture : public testing::Test {
protected:
    using Cookies = std::vector<TWebBrowserCookie>;

    void SetUp() override {
        form = std::make_unique<TForm>("browser test", 697, 480);
        browser = new TWebBrowserWithCookies(form.get());
        browser->SetParent(form.get());
        browser->OnGetCookies = [this](TObject* sender, const Cookies& cookies) {
            EXPECT_EQ(sender, browser);
            answers.push_back(cookies);
        };
        browser->OnNavigateComplete = [this](TObject*, const std::string&) { ++pagesLoaded; };
        form->present();
    }
    void TearDown() override { form.reset(); }

    void LoadPage(const std::string& url) {
        const int before = pagesLoaded;
        browser->Navigate(url);
        ASSERT_TRUE(RunUntil([&] { return pagesLoaded > before; }, "the page " + url + " to load"));
    }

    Cookies AllCookies() {
        const size_t before = answers.size();
        browser->GetCookies("");
        EXPECT_TRUE(RunUntil([&] { return answers.size() > before; }, "the cookie list"));
        return answers.size() > before ? answers.back() : Cookies{};
    }

    // The Cookie header that the browser sends to the echo page.
    std::string EchoedCookies() {
        LoadPage(server.Url("/echo"));
        return server.EchoedCookieHeaders().empty() ? "(no request)" : server.EchoedCookieHeaders().back();
    }

    TestServer server;
    std::unique_ptr<TForm> form;
    TWebBrowserWithCookies* browser = nullptr;
    std::vector<Cookies> answers;
    int pagesLoaded = 0;
};
