#include "platform/engine/PagePrinting.h"

#include <memory>
#include <string>

#include "platform/engine/GObjectPtr.h"
#include "platform/ui/Application.h"

namespace {

// The engine destroys its print dialog itself once the dialog has answered;
// a dialog closed from its window (the title bar's close button) is
// destroyed by GTK first, and the engine's own destroy then works on freed
// memory. Closing it is turned into Cancel, which the engine handles.
gboolean CloseAsCancel(GtkWindow* dialog, gpointer) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    return TRUE;
}

void WatchForPrintDialogs(GListModel* toplevels, guint position, guint, guint added, gpointer) {
    for (guint i = position; i < position + added; ++i) {
        auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
        if (g_strcmp0(G_OBJECT_TYPE_NAME(window), "GtkPrintUnixDialog") == 0) {
            g_signal_connect(window, "close-request", G_CALLBACK(&CloseAsCancel), nullptr);
        }
        g_object_unref(window);
    }
}

void RunPrintDialog(WebKitWebView* view) {
    // Kept until the printing it starts has finished.
    WebKitPrintOperation* operation = webkit_print_operation_new(view);
    g_signal_connect(operation, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer) {
                         ReportProblemInABox(std::string("Printing failed: ") +
                                             (error != nullptr ? error->message : "unknown error"));
                     }),
                     nullptr);
    g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* done, gpointer) {
                         // The engine still works on it as the signal returns.
                         g_idle_add_once([](gpointer held) { g_object_unref(held); }, done);
                     }),
                     nullptr);
    GListModel* toplevels = gtk_window_get_toplevels();
    const gulong watch = g_signal_connect(toplevels, "items-changed", G_CALLBACK(&WatchForPrintDialogs), nullptr);
    auto* window = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(view)));
    const WebKitPrintOperationResponse response = webkit_print_operation_run_dialog(operation, window);
    g_signal_handler_disconnect(toplevels, watch);
    if (response != WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) g_object_unref(operation);
}

}  // namespace

void PrintPage(WebKitWebView* view) {
    // After the key press has been handled: the dialog runs a loop of its
    // own until it closes.
    g_idle_add_once(
        [](gpointer data) {
            const std::unique_ptr<GWeak<WebKitWebView>> weak(static_cast<GWeak<WebKitWebView>*>(data));
            if (const auto alive = weak->Get()) RunPrintDialog(alive.get());
        },
        new GWeak<WebKitWebView>(view));
}
