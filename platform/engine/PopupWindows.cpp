/*
 * Answers a watched view's "create" signal with a related view in a new window and owns both until
 * a close is asked for. The window stays unshown until "ready-to-show"; closing by the window or
 * by the page meets in CloseLater, which hides it and leaves destruction to Remove on idle. A
 * popup's own handlers carry the Popup as data and go with it, while Watch's carry the
 * PopupWindows and are dropped separately.
 */
#include "platform/engine/PopupWindows.h"

#include <glibmm/wrap.h>
#include <gtkmm/widget.h>

#include <algorithm>
#include <string>

#include "platform/engine/GObjectPtr.h"
#include "platform/engine/PageOverlay.h"
#include "platform/ui/Control.h"
#include "platform/ui/PopupWindow.h"

namespace {

constexpr int kDefaultWidth = 800;
constexpr int kDefaultHeight = 600;

// A popup's view as a control of its window.
class PopupView : public TControl {
public:
    explicit PopupView(WebKitWebView* view) : TControl(nullptr), page_(GRef<GtkWidget>::Adopt(MakePageOverlay(view))) {
        AttachWidget(*Glib::wrap(page_.get()));
    }
    // Leaves the window while page_ still holds the widget: members are released only after this
    // body.
    ~PopupView() override { SetParent(nullptr); }

private:
    // The view inside what is shown over it (the find bar).
    GRef<GtkWidget> page_;
};

// An empty title counts as none, so the address stands in; with neither, the result is an empty
// string.
std::string TitleOf(WebKitWebView* view) {
    const char* title = webkit_web_view_get_title(view);
    if (title != nullptr && *title != '\0') return title;
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr ? uri : "";
}

}  // namespace

struct PopupWindows::Popup {
    PopupWindows* owner = nullptr;
    GRef<WebKitWebView> view;
    std::unique_ptr<PopupView> control;
    std::unique_ptr<TPopupWindow> window;
    // Id of the idle source that will remove this popup; 0 while no close is pending.
    guint closing = 0;

    ~Popup() {
        // A pending idle call would otherwise run with a pointer to the freed popup.
        if (closing != 0) g_source_remove(closing);
        g_signal_handlers_disconnect_by_data(view.get(), this);
        control.reset();
        // The window goes before the view: it holds the view as its child.
        window.reset();
    }
};

PopupWindows::PopupWindows(std::function<void(WebKitWebView*)> setUpView, std::function<bool()> mayOpen)
    : setUpView_(std::move(setUpView)), mayOpen_(std::move(mayOpen)) {}

PopupWindows::~PopupWindows() {
    // Done while the popups still hold their views: watched_ owns none of its pointers, and some
    // may be theirs.
    for (WebKitWebView* view : watched_) g_signal_handlers_disconnect_by_data(view, this);
    // Newest first: a popup's own popups close before it does.
    while (!popups_.empty()) popups_.pop_back();
}

void PopupWindows::Watch(WebKitWebView* view) {
    watched_.push_back(view);
    g_signal_connect(view, "create", G_CALLBACK(&PopupWindows::Create), this);
}

GtkWidget* PopupWindows::Create(WebKitWebView* opener, WebKitNavigationAction*, gpointer self) {
    auto* popups = static_cast<PopupWindows*>(self);
    // Refused: window.open() answers null, as for a popup the engine blocks.
    if (!popups->mayOpen_()) return nullptr;
    auto popup = std::make_unique<Popup>();
    popup->owner = popups;
    popup->view = GRef<WebKitWebView>::Adopt(
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, nullptr)));
    WebKitWebView* view = popup->view.get();
    popup->control = std::make_unique<PopupView>(view);
    popup->window = std::make_unique<TPopupWindow>("", kDefaultWidth, kDefaultHeight);
    popup->control->SetParent(popup->window.get());
    // Stays valid after the move into popups_ below: the unique_ptr moves, the Popup itself does
    // not.
    Popup* raw = popup.get();
    popup->window->OnCloseRequest = [popups, raw] { popups->CloseLater(raw); };

    g_signal_connect(view, "ready-to-show", G_CALLBACK(+[](WebKitWebView* v, gpointer data) {
                         auto* p = static_cast<Popup*>(data);
                         GdkRectangle geometry{};
                         webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(v), &geometry);
                         // Both sizes must be positive: 400 by 0 leaves the window at 800 by 600.
                         if (geometry.width > 0 && geometry.height > 0) {
                             p->window->set_default_size(geometry.width, geometry.height);
                         }
                         p->window->set_title(TitleOf(v));
                         p->window->present();
                     }),
                     raw);
    g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer data) {
                         static_cast<Popup*>(data)->window->set_title(TitleOf(v));
                     }),
                     raw);
    // window.close() from the page.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                         auto* p = static_cast<Popup*>(data);
                         p->owner->CloseLater(p);
                     }),
                     raw);
    // Keys, error pages, and popups of its own (Watch), as every view.
    popups->setUpView_(view);
    popups->popups_.push_back(std::move(popup));
    // The window holds the view; the engine takes no reference of its own.
    return GTK_WIDGET(view);
}

void PopupWindows::CloseLater(Popup* popup) {
    // A second request, such as window.close() after the close button, must not queue another
    // removal of the same popup.
    if (popup->closing != 0) return;
    popup->window->hide();
    popup->closing = g_idle_add(
        [](gpointer data) -> gboolean {
            auto* closing = static_cast<Popup*>(data);
            // Cleared before Remove, or ~Popup would remove the very source that is running now.
            closing->closing = 0;
            closing->owner->Remove(closing);
            return G_SOURCE_REMOVE;
        },
        popup);
}

void PopupWindows::Remove(Popup* popup) {
    WebKitWebView* view = popup->view.get();
    // ~Popup disconnects only handlers that carry the Popup, so Watch's goes here, and the view
    // leaves watched_ before the erase below destroys the popup; the destructor would otherwise
    // use a stale pointer.
    g_signal_handlers_disconnect_by_data(view, this);
    watched_.erase(std::remove(watched_.begin(), watched_.end(), view), watched_.end());
    popups_.erase(std::remove_if(popups_.begin(), popups_.end(), [&](const auto& p) { return p.get() == popup; }),
                  popups_.end());
}
