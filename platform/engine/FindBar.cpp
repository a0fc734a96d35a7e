/*
 * Puts a find bar over a web page and ties its entry to the view's WebKit find controller.
 * ShowFindBar makes the bar on first use and afterwards finds it again by name, so a view keeps
 * its bar, with the text typed in it, while hidden. Entry signals lead to Search, Step or Close,
 * which call the controller; the result comes back later through controller signals that write the
 * label. FindBarStatus and FindBarHasFocus read the same widgets and keep nothing of their own.
 */
#include "platform/engine/FindBar.h"

#include "platform/engine/GObjectPtr.h"
#include "platform/engine/PageOverlay.h"

namespace {

constexpr char kFindBarName[] = "kessarvine-find-bar";
constexpr char kFindBarData[] = "kessarvine-find-bar-state";
// Matches highlighted and counted at most; beyond it the bar says so.
constexpr guint kMostMatches = 1000;
constexpr guint32 kFindOptions = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

// The state of one bar, attached to the bar widget as object data. The view is held weakly, so
// each use has to test what Get returns.
struct FindBar {
    GWeak<WebKitWebView> view;
    GtkWidget* entry = nullptr;  // children of the bar, which owns this
    GtkWidget* label = nullptr;
};

GtkWidget* BarOf(WebKitWebView* view) { return OverPage(view, kFindBarName); }

// Only for a bar from MakeBar, which attaches the state: the pointer is dereferenced untested.
FindBar& StateOf(GtkWidget* bar) { return *static_cast<FindBar*>(g_object_get_data(G_OBJECT(bar), kFindBarData)); }

std::string MatchesText(guint count) {
    // G_MAXUINT is the controller's sign for more matches than the limit, not a count. With the
    // limit of 1000, 1000 matches read "1000 matches" and 1001 read "More than 1000 matches".
    if (count == G_MAXUINT) return "More than " + std::to_string(kMostMatches) + " matches";
    if (count == 0) return "No matches";
    return std::to_string(count) + (count == 1 ? " match" : " matches");
}

void Search(GtkWidget* bar) {
    FindBar& state = StateOf(bar);
    const auto view = state.view.Get();
    if (!view) return;
    WebKitFindController* finder = webkit_web_view_get_find_controller(view.get());
    const char* text = gtk_editable_get_text(GTK_EDITABLE(state.entry));
    // An emptied entry ends the search, which removes the highlights, and clears the label here
    // because no count will arrive to do it.
    if (text == nullptr || *text == '\0') {
        webkit_find_controller_search_finish(finder);
        gtk_label_set_text(GTK_LABEL(state.label), "");
        return;
    }
    // Searching highlights and selects but gives no total, so the count is asked for separately.
    // Both calls take the same options and limit, so that the label agrees with the highlights.
    webkit_find_controller_search(finder, text, kFindOptions, kMostMatches);
    webkit_find_controller_count_matches(finder, text, kFindOptions, kMostMatches);
}

void Step(GtkWidget* bar, bool forward) {
    const auto view = StateOf(bar).view.Get();
    const char* text = gtk_editable_get_text(GTK_EDITABLE(StateOf(bar).entry));
    if (!view || text == nullptr || *text == '\0') return;
    WebKitFindController* finder = webkit_web_view_get_find_controller(view.get());
    if (forward) {
        webkit_find_controller_search_next(finder);
    } else {
        webkit_find_controller_search_previous(finder);
    }
}

void Close(GtkWidget* bar) {
    const auto view = StateOf(bar).view.Get();
    // Hidden before the view is tested, so the bar goes away even when the view is already gone.
    // The entry keeps its text for the next ShowFindBar.
    gtk_widget_set_visible(bar, FALSE);
    if (!view) return;
    webkit_find_controller_search_finish(webkit_web_view_get_find_controller(view.get()));
    gtk_widget_grab_focus(GTK_WIDGET(view.get()));
}

GtkWidget* MakeBar(WebKitWebView* view) {
    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_add_css_class(bar, "osd");
    gtk_widget_add_css_class(bar, "toolbar");
    gtk_widget_set_halign(bar, GTK_ALIGN_END);
    gtk_widget_set_valign(bar, GTK_ALIGN_START);
    gtk_widget_set_margin_top(bar, 6);
    gtk_widget_set_margin_end(bar, 6);

    auto* state = new FindBar{GWeak<WebKitWebView>(view)};
    state->entry = gtk_search_entry_new();
    gtk_search_entry_set_search_delay(GTK_SEARCH_ENTRY(state->entry), 0);
    gtk_widget_set_size_request(state->entry, 220, -1);
    state->label = gtk_label_new("");
    gtk_widget_add_css_class(state->label, "dim-label");
    gtk_box_append(GTK_BOX(bar), state->entry);
    gtk_box_append(GTK_BOX(bar), state->label);
    // The bar now owns the state: the destroy function frees it when the bar is finalized.
    g_object_set_data_full(G_OBJECT(bar), kFindBarData, state,
                           [](gpointer data) { delete static_cast<FindBar*>(data); });

    // Swapped connections pass the bar as the first argument in place of the entry.
    g_signal_connect_swapped(state->entry, "search-changed", G_CALLBACK(+[](GtkWidget* b) { Search(b); }), bar);
    g_signal_connect_swapped(state->entry, "activate", G_CALLBACK(+[](GtkWidget* b) { Step(b, true); }), bar);
    g_signal_connect_swapped(state->entry, "next-match", G_CALLBACK(+[](GtkWidget* b) { Step(b, true); }), bar);
    g_signal_connect_swapped(state->entry, "previous-match", G_CALLBACK(+[](GtkWidget* b) { Step(b, false); }), bar);
    g_signal_connect_swapped(state->entry, "stop-search", G_CALLBACK(+[](GtkWidget* b) { Close(b); }), bar);
    // Shift+Enter goes back; the entry would take it as Enter.
    GtkEventController* keys = gtk_event_controller_key_new();
    // The capture phase sees the key before the focused text widget inside the entry does.
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(
        keys, "key-pressed",
        G_CALLBACK(+[](GtkEventControllerKey*, guint key, guint, GdkModifierType held, gpointer b) -> gboolean {
            const bool enter = key == GDK_KEY_Return || key == GDK_KEY_KP_Enter;
            if (!enter || (held & GDK_SHIFT_MASK) == 0) return FALSE;
            Step(static_cast<GtkWidget*>(b), false);
            // Stops the key here; passed on, it could also activate the entry and step forward
            // again, undoing the step back.
            return TRUE;
        }),
        bar);
    gtk_widget_add_controller(state->entry, keys);

    // The count arrives from the page process; the handlers go with the bar.
    WebKitFindController* finder = webkit_web_view_get_find_controller(view);
    // The controller belongs to the view and can outlive the bar, hence a connection bound to the
    // bar's lifetime.
    g_signal_connect_object(finder, "counted-matches", G_CALLBACK(+[](WebKitFindController*, guint count, gpointer b) {
                                gtk_label_set_text(GTK_LABEL(StateOf(static_cast<GtkWidget*>(b)).label),
                                                   MatchesText(count).c_str());
                            }),
                            bar, GConnectFlags{});
    g_signal_connect_object(finder, "failed-to-find-text", G_CALLBACK(+[](WebKitFindController*, gpointer b) {
                                gtk_label_set_text(GTK_LABEL(StateOf(static_cast<GtkWidget*>(b)).label),
                                                   MatchesText(0).c_str());
                            }),
                            bar, GConnectFlags{});
    return bar;
}

}  // namespace

bool ShowFindBar(WebKitWebView* view) {
    GtkWidget* bar = BarOf(view);
    // Read before the bar is made visible below. A new bar or one already showing does not count
    // as reopened and starts no search.
    const bool reopened = bar != nullptr && !gtk_widget_get_visible(bar);
    if (bar == nullptr) {
        bar = MakeBar(view);
        if (!AddOverPage(view, bar, kFindBarName)) {
            // The new bar still has a floating reference; sinking and then dropping it destroys
            // the bar together with its state.
            g_object_ref_sink(bar);
            g_object_unref(bar);
            return false;
        }
    }
    gtk_widget_set_visible(bar, TRUE);
    // Closing ended the search; what the field still holds is found and
    // counted again.
    if (reopened) Search(bar);
    GtkWidget* entry = StateOf(bar).entry;
    gtk_widget_grab_focus(entry);
    // Selects the whole text, so that typing replaces the old search.
    gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
    return true;
}

std::string FindBarStatus(WebKitWebView* view) {
    GtkWidget* bar = BarOf(view);
    if (bar == nullptr || !gtk_widget_get_visible(bar)) return "";
    return gtk_label_get_text(GTK_LABEL(StateOf(bar).label));
}

bool FindBarHasFocus(WebKitWebView* view) {
    GtkWidget* bar = BarOf(view);
    if (bar == nullptr) return false;
    GtkRoot* root = gtk_widget_get_root(bar);
    GtkWidget* focus = root != nullptr ? gtk_root_get_focus(root) : nullptr;
    // A search entry hands the focus to a text widget inside it, so comparing with the entry alone
    // would miss the usual case.
    return focus != nullptr && (focus == StateOf(bar).entry || gtk_widget_is_ancestor(focus, StateOf(bar).entry));
}
