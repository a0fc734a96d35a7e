/*
 * Keeps one running count of the user's actions in all watched views. Nothing is used up in it:
 * whoever answers an action compares the count with a number of its own.
 */
#include "platform/engine/UserActions.h"

namespace {

gboolean EventSeen(GtkEventControllerLegacy*, GdkEvent* event, gpointer data) {
    switch (gdk_event_get_event_type(event)) {
        case GDK_BUTTON_PRESS:
        case GDK_KEY_PRESS:
        case GDK_TOUCH_BEGIN:
            ++**static_cast<std::shared_ptr<std::uint64_t>*>(data);
            break;
        default:
            break;
    }
    // Only counted: the page and the browser's keys still get every event.
    return FALSE;
}

}  // namespace

void UserActions::Watch(WebKitWebView* view) {
    GtkEventController* controller = gtk_event_controller_legacy_new();
    // Before anything below can claim the event.
    gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
    g_signal_connect_data(
        controller, "event", G_CALLBACK(&EventSeen), new std::shared_ptr<std::uint64_t>(count_),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<std::uint64_t>*>(data); }, GConnectFlags{});
    gtk_widget_add_controller(GTK_WIDGET(view), controller);
}

// Several actions since the last call count as one: with taken at 3 and the count at 5, the first
// call sets taken to 5 and returns true, the next returns false.
bool UserActions::Take(std::uint64_t& taken) const {
    if (taken == *count_) return false;
    taken = *count_;
    return true;
}
