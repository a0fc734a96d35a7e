/*
 * Puts a web view into a GtkOverlay and finds or adds widgets above it by their widget name. The
 * overlay is looked up as the view's parent, so nothing is stored, and a view placed elsewhere has
 * none.
 */
#include "platform/engine/PageOverlay.h"

namespace {

GtkWidget* OverlayOf(WebKitWebView* view) {
    GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view));
    return parent != nullptr && GTK_IS_OVERLAY(parent) ? parent : nullptr;
}

}  // namespace

GtkWidget* MakePageOverlay(WebKitWebView* view) {
    GtkWidget* overlay = gtk_overlay_new();
    // A new widget's reference is floating, and the first container would take it over; sinking it
    // makes it the caller's.
    g_object_ref_sink(overlay);
    gtk_overlay_set_child(GTK_OVERLAY(overlay), GTK_WIDGET(view));
    return overlay;
}

GtkWidget* OverPage(WebKitWebView* view, const char* name) {
    GtkWidget* overlay = OverlayOf(view);
    if (overlay == nullptr) return nullptr;
    for (GtkWidget* child = gtk_widget_get_first_child(overlay); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        if (g_strcmp0(gtk_widget_get_name(child), name) == 0) return child;
    }
    return nullptr;
}

bool AddOverPage(WebKitWebView* view, GtkWidget* widget, const char* name) {
    GtkWidget* overlay = OverlayOf(view);
    if (overlay == nullptr) return false;
    gtk_widget_set_name(widget, name);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), widget);
    return true;
}
