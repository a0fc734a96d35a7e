#include "platform/engine/PagePrinting.h"

#include <string>

#include "platform/engine/GObjectPtr.h"
#include "platform/ui/Application.h"

void PrintPage(WebKitWebView* view) {
    auto* page = new GWeak<WebKitWebView>(view);
    g_idle_add_once(
        [](gpointer data) {
            const std::unique_ptr<GWeak<WebKitWebView>> weak(static_cast<GWeak<WebKitWebView>*>(data));
            const auto alive = weak->Get();
            if (!alive) return;
            // Kept until the printing it starts has finished.
            WebKitPrintOperation* operation = webkit_print_operation_new(alive.get());
            g_signal_connect(operation, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer) {
                                 ReportProblem(std::string("Printing failed: ") +
                                               (error != nullptr ? error->message : "unknown error"));
                             }),
                             nullptr);
            g_signal_connect(operation, "finished",
                             G_CALLBACK(+[](WebKitPrintOperation* done, gpointer) { g_object_unref(done); }), nullptr);
            auto* window = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(alive.get())));
            if (webkit_print_operation_run_dialog(operation, window) != WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
                g_object_unref(operation);
            }
        },
        page);
}
