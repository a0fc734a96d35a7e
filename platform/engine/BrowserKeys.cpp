#include "platform/engine/BrowserKeys.h"

#include <algorithm>

#include "platform/engine/GObjectPtr.h"

namespace {

constexpr double kZoomStep = 1.1;
constexpr double kMinZoom = 0.3;
constexpr double kMaxZoom = 5.0;

std::string AddressOf(WebKitBackForwardListItem* item) {
    return item != nullptr ? webkit_back_forward_list_item_get_uri(item) : "";
}

struct Keys {
    WebKitWebView* view;
    std::function<void(const std::string&, std::function<void()>)> go;

    void Back() const {
        Queue(AddressOf(webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(view))),
              &webkit_web_view_go_back);
    }
    void Forward() const {
        Queue(AddressOf(webkit_back_forward_list_get_forward_item(webkit_web_view_get_back_forward_list(view))),
              &webkit_web_view_go_forward);
    }
    void Reload() const {
        const char* uri = webkit_web_view_get_uri(view);
        Queue(uri != nullptr ? uri : "", &webkit_web_view_reload);
    }
    // The navigation may wait behind cookie calls while its view goes away
    // (a popup that closes itself): then it is dropped with the view.
    void Queue(const std::string& address, void (*navigate)(WebKitWebView*)) const {
        go(address, [view = GWeak<WebKitWebView>(view), navigate] {
            if (const auto alive = view.Get()) navigate(alive.get());
        });
    }
    void Zoom(double factor) const {
        const double level = factor == 0 ? 1.0 : webkit_web_view_get_zoom_level(view) * factor;
        webkit_web_view_set_zoom_level(view, std::clamp(level, kMinZoom, kMaxZoom));
    }
};

gboolean KeyPressed(GtkEventControllerKey*, guint key, guint, GdkModifierType state, gpointer data) {
    const auto& keys = *static_cast<const Keys*>(data);
    const auto held = state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SHIFT_MASK | GDK_SUPER_MASK);
    const bool alt = held == GDK_ALT_MASK;
    // Shift is part of typing '+' on most layouts.
    const bool ctrl = (held & ~GDK_SHIFT_MASK) == GDK_CONTROL_MASK;
    if (alt && (key == GDK_KEY_Left || key == GDK_KEY_KP_Left)) {
        keys.Back();
    } else if (alt && (key == GDK_KEY_Right || key == GDK_KEY_KP_Right)) {
        keys.Forward();
    } else if ((held == 0 && key == GDK_KEY_F5) || (ctrl && (key == GDK_KEY_r || key == GDK_KEY_R))) {
        keys.Reload();
    } else if (held == 0 && key == GDK_KEY_Escape && webkit_web_view_is_loading(keys.view)) {
        // Otherwise Escape belongs to the page (closing its own dialogs).
        webkit_web_view_stop_loading(keys.view);
    } else if (ctrl && (key == GDK_KEY_plus || key == GDK_KEY_equal || key == GDK_KEY_KP_Add)) {
        keys.Zoom(kZoomStep);
    } else if (ctrl && (key == GDK_KEY_minus || key == GDK_KEY_KP_Subtract)) {
        keys.Zoom(1 / kZoomStep);
    } else if (ctrl && (key == GDK_KEY_0 || key == GDK_KEY_KP_0)) {
        keys.Zoom(0);
    } else {
        return FALSE;
    }
    return TRUE;
}

void ButtonPressed(GtkGestureClick* gesture, int, double, double, gpointer data) {
    const auto& keys = *static_cast<const Keys*>(data);
    // X and Wayland number the side buttons 8 (back) and 9 (forward).
    const guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
    if (button == 8) {
        keys.Back();
    } else if (button == 9) {
        keys.Forward();
    } else {
        return;
    }
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
}

}  // namespace

void AttachBrowserKeys(WebKitWebView* view,
                       std::function<void(const std::string& address, std::function<void()> navigation)> go) {
    auto* keys = new Keys{view, std::move(go)};
    const auto freeKeys = [](gpointer data, GClosure*) { delete static_cast<Keys*>(data); };

    // Before the page sees them: a page cannot take these keys away.
    GtkEventController* keyController = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keyController, GTK_PHASE_CAPTURE);
    g_signal_connect_data(keyController, "key-pressed", G_CALLBACK(&KeyPressed), keys, freeKeys, GConnectFlags{});
    gtk_widget_add_controller(GTK_WIDGET(view), keyController);

    GtkGesture* buttons = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(buttons), 0);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(buttons), GTK_PHASE_CAPTURE);
    g_signal_connect(buttons, "pressed", G_CALLBACK(&ButtonPressed), keys);
    gtk_widget_add_controller(GTK_WIDGET(view), GTK_EVENT_CONTROLLER(buttons));
}
