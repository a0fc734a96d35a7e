#pragma once
// Windows that pages open: window.open(), links and forms with
// target=_blank, "Open Link in New Window". Each is a view related to its
// opener, so it shares the browser's cookie store and keeps window.opener,
// shown in a window of its own once the page asks for it. Popups open
// popups; the browser closes them all when it goes.
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <vector>

class PopupWindows {
public:
    // setUpView gives a new popup view the behaviour of every view (keys,
    // error pages, and popups of its own through Watch); mayOpen says
    // whether a page's request for a window is granted.
    PopupWindows(std::function<void(WebKitWebView*)> setUpView, std::function<bool()> mayOpen);
    ~PopupWindows();
    PopupWindows(const PopupWindows&) = delete;
    PopupWindows& operator=(const PopupWindows&) = delete;

    // Pages in the view may open popups from now on.
    void Watch(WebKitWebView* view);

    size_t Count() const { return popups_.size(); }

private:
    struct Popup;
    static GtkWidget* Create(WebKitWebView* opener, WebKitNavigationAction*, gpointer self);
    // Closing happens on idle: the view's own signal asks for it.
    void CloseLater(Popup* popup);
    void Remove(Popup* popup);

    std::function<void(WebKitWebView*)> setUpView_;
    std::function<bool()> mayOpen_;
    std::vector<std::unique_ptr<Popup>> popups_;
    std::vector<WebKitWebView*> watched_;
};
