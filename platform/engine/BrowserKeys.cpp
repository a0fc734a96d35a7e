#include "platform/engine/BrowserKeys.h"

#include <algorithm>
#include <optional>

#include "platform/engine/FindBar.h"
#include "platform/engine/GObjectPtr.h"
#include "platform/engine/PagePrinting.h"

namespace {

constexpr double kZoomStep = 1.1;
constexpr double kMinZoom = 0.3;
constexpr double kMaxZoom = 5.0;

std::string AddressOf(WebKitBackForwardListItem* item) {
    return item != nullptr ? webkit_back_forward_list_item_get_uri(item) : "";
}

enum class Action { Back, Forward, Reload, Stop, ZoomIn, ZoomOut, ZoomReset, Find, Print, CloseWindow, Quit };

enum class Held { Nothing, Alt, Ctrl };

struct KeyBinding {
    guint key;
    Held held;
    Action action;
};

// Ctrl keys are taken with or without Shift: Shift is part of typing '+' on
// most layouts, and Caps Lock makes 'r' an 'R'.
constexpr KeyBinding kBindings[] = {
    {GDK_KEY_Left, Held::Alt, Action::Back},
    {GDK_KEY_KP_Left, Held::Alt, Action::Back},
    {GDK_KEY_Right, Held::Alt, Action::Forward},
    {GDK_KEY_KP_Right, Held::Alt, Action::Forward},
    {GDK_KEY_F5, Held::Nothing, Action::Reload},
    {GDK_KEY_r, Held::Ctrl, Action::Reload},
    {GDK_KEY_R, Held::Ctrl, Action::Reload},
    {GDK_KEY_Escape, Held::Nothing, Action::Stop},
    {GDK_KEY_plus, Held::Ctrl, Action::ZoomIn},
    {GDK_KEY_equal, Held::Ctrl, Action::ZoomIn},
    {GDK_KEY_KP_Add, Held::Ctrl, Action::ZoomIn},
    {GDK_KEY_minus, Held::Ctrl, Action::ZoomOut},
    {GDK_KEY_KP_Subtract, Held::Ctrl, Action::ZoomOut},
    {GDK_KEY_0, Held::Ctrl, Action::ZoomReset},
    {GDK_KEY_KP_0, Held::Ctrl, Action::ZoomReset},
    {GDK_KEY_w, Held::Ctrl, Action::CloseWindow},
    {GDK_KEY_W, Held::Ctrl, Action::CloseWindow},
    {GDK_KEY_q, Held::Ctrl, Action::Quit},
    {GDK_KEY_Q, Held::Ctrl, Action::Quit},
    {GDK_KEY_f, Held::Ctrl, Action::Find},
    {GDK_KEY_F, Held::Ctrl, Action::Find},
    {GDK_KEY_p, Held::Ctrl, Action::Print},
    {GDK_KEY_P, Held::Ctrl, Action::Print},
};

bool Matches(Held held, GdkModifierType state) {
    const auto modifiers = state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SHIFT_MASK | GDK_SUPER_MASK);
    switch (held) {
        case Held::Nothing:
            return modifiers == 0;
        case Held::Alt:
            return modifiers == GDK_ALT_MASK;
        case Held::Ctrl:
            return (modifiers & ~GDK_SHIFT_MASK) == GDK_CONTROL_MASK;
    }
    return false;
}

struct Keys {
    GWeak<WebKitWebView> view;
    TBrowserKeyActions actions;
    // The window the keys are taken in, while the view is in it.
    std::optional<GWeak<GtkWidget>> root;
    GtkEventController* controller = nullptr;

    void Back(WebKitWebView* v) const {
        Queue(v, AddressOf(webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(v))),
              &webkit_web_view_go_back);
    }
    void Forward(WebKitWebView* v) const {
        Queue(v, AddressOf(webkit_back_forward_list_get_forward_item(webkit_web_view_get_back_forward_list(v))),
              &webkit_web_view_go_forward);
    }
    // The navigation may wait behind cookie calls while its view goes away
    // (a popup that closes itself): then it is dropped with the view.
    void Queue(WebKitWebView* v, const std::string& address, void (*navigate)(WebKitWebView*)) const {
        actions.go(address, [view = GWeak<WebKitWebView>(v), navigate] {
            if (const auto alive = view.Get()) navigate(alive.get());
        });
    }

    // Whether the key was taken.
    bool Do(Action action) const {
        const auto alive = view.Get();
        if (!alive) return false;
        WebKitWebView* v = alive.get();
        switch (action) {
            case Action::Back:
                Back(v);
                return true;
            case Action::Forward:
                Forward(v);
                return true;
            case Action::Reload: {
                const char* uri = webkit_web_view_get_uri(v);
                Queue(v, uri != nullptr ? uri : "", &webkit_web_view_reload);
                return true;
            }
            case Action::Stop:
                // Otherwise Escape belongs to the page (closing its own
                // dialogs), or to the find bar, which it closes.
                if (!webkit_web_view_is_loading(v) || FindBarHasFocus(v)) return false;
                webkit_web_view_stop_loading(v);
                return true;
            case Action::ZoomIn:
                Zoom(v, kZoomStep);
                return true;
            case Action::ZoomOut:
                Zoom(v, 1 / kZoomStep);
                return true;
            case Action::ZoomReset:
                Zoom(v, 0);
                return true;
            case Action::Find:
                return ShowFindBar(v);
            case Action::Print:
                PrintPage(v);
                return true;
            case Action::CloseWindow:
                return actions.closeWindow && actions.closeWindow();
            case Action::Quit:
                if (actions.quit) actions.quit();
                return true;
        }
        return false;
    }
    static void Zoom(WebKitWebView* v, double factor) {
        const double level = factor == 0 ? 1.0 : webkit_web_view_get_zoom_level(v) * factor;
        webkit_web_view_set_zoom_level(v, std::clamp(level, kMinZoom, kMaxZoom));
    }
    void Detach() {
        if (controller == nullptr) return;
        if (const auto window = root->Get()) gtk_widget_remove_controller(window.get(), controller);
        controller = nullptr;
        root.reset();
    }
};

gboolean KeyPressed(GtkEventControllerKey*, guint key, guint, GdkModifierType state, gpointer data) {
    const auto& keys = *static_cast<const Keys*>(data);
    for (const auto& binding : kBindings) {
        if (binding.key == key && Matches(binding.held, state)) return keys.Do(binding.action) ? TRUE : FALSE;
    }
    return FALSE;
}

// The keys go to the window the view is shown in, so that they work with
// the focus anywhere in it; before the page or a control sees them, so a
// page cannot take them away.
void TakeKeysInWindow(GtkWidget* view, gpointer data) {
    auto* keys = static_cast<Keys*>(data);
    keys->Detach();
    GtkWidget* window = GTK_WIDGET(gtk_widget_get_root(view));
    if (window == nullptr) return;
    keys->controller = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys->controller, GTK_PHASE_CAPTURE);
    g_signal_connect(keys->controller, "key-pressed", G_CALLBACK(&KeyPressed), keys);
    gtk_widget_add_controller(window, keys->controller);
    keys->root.emplace(window);
}

void ButtonPressed(GtkGestureClick* gesture, int, double, double, gpointer data) {
    const auto& keys = *static_cast<const Keys*>(data);
    // X and Wayland number the side buttons 8 (back) and 9 (forward).
    const guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
    if (button != 8 && button != 9) return;
    keys.Do(button == 8 ? Action::Back : Action::Forward);
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
}

}  // namespace

void AttachBrowserKeys(WebKitWebView* view, TBrowserKeyActions actions) {
    auto* keys = new Keys{GWeak<WebKitWebView>(view), std::move(actions), std::nullopt, nullptr};
    // The keys live as long as the view; the window's controller goes with
    // the view's place in it.
    g_object_set_data_full(G_OBJECT(view), "kessarvine-browser-keys", keys, [](gpointer data) {
        auto* owned = static_cast<Keys*>(data);
        owned->Detach();
        delete owned;
    });
    g_signal_connect(view, "realize", G_CALLBACK(&TakeKeysInWindow), keys);
    g_signal_connect(view, "unrealize",
                     G_CALLBACK(+[](GtkWidget*, gpointer data) { static_cast<Keys*>(data)->Detach(); }), keys);
    if (gtk_widget_get_realized(GTK_WIDGET(view))) TakeKeysInWindow(GTK_WIDGET(view), keys);

    // Side buttons over the page only, as in other browsers.
    GtkGesture* buttons = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(buttons), 0);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(buttons), GTK_PHASE_CAPTURE);
    g_signal_connect(buttons, "pressed", G_CALLBACK(&ButtonPressed), keys);
    gtk_widget_add_controller(GTK_WIDGET(view), GTK_EVENT_CONTROLLER(buttons));
}
