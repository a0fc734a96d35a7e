/*
 * Wraps GTK widgets as controls with designed bounds. Each constructor prepares its widget and
 * hands it over with AttachWidget, which must happen before the control gets a parent, since
 * parents ask for the widget. GTK's key and click signals look up the handler at each event, so it
 * can be set or replaced after construction.
 */
#include "platform/ui/StdCtrls.h"

#include <gdk/gdkkeysyms.h>
#include <gtkmm/eventcontrollerkey.h>

#include "platform/runtime/Utf8.h"

namespace {

// Keypad variants share the main key's code. Tab has no case because the key handler drops it
// before asking.
WORD VirtualKeyOf(guint keyval) {
    switch (keyval) {
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
        case GDK_KEY_ISO_Enter:
            return vkReturn;
        case GDK_KEY_Page_Down:
        case GDK_KEY_KP_Page_Down:
            return vkNext;
        case GDK_KEY_Page_Up:
        case GDK_KEY_KP_Page_Up:
            return vkPrior;
        default:
            return 0;
    }
}

TShiftState ShiftStateOf(Gdk::ModifierType state) {
    TShiftState shift = 0;
    if ((state & Gdk::ModifierType::SHIFT_MASK) != Gdk::ModifierType{}) shift |= ssShift;
    if ((state & Gdk::ModifierType::ALT_MASK) != Gdk::ModifierType{}) shift |= ssAlt;
    if ((state & Gdk::ModifierType::CONTROL_MASK) != Gdk::ModifierType{}) shift |= ssCtrl;
    return shift;
}

}  // namespace

TEdit::TEdit(TComponent* owner, const TBounds& design) : TControl(owner) {
    SetBounds(design);
    entry_.set_width_chars(0);
    entry_.add_css_class("designed");
    // The capture phase sees every key before the entry acts on it; nothing is
    // consumed, so the entry still edits and Tab still moves the focus.
    auto keys = Gtk::EventControllerKey::create();
    keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    keys->signal_key_pressed().connect(
        [this](guint keyval, guint, Gdk::ModifierType state) {
            // Shift+Tab usually arrives as ISO_Left_Tab, so testing for Tab alone would let it
            // through to the handler.
            if (keyval == GDK_KEY_Tab || keyval == GDK_KEY_ISO_Left_Tab || keyval == GDK_KEY_KP_Tab) return false;
            if (!OnKeyDown) return false;
            // The handler gets references to these two locals, so what it writes there ends with
            // the call.
            WORD key = VirtualKeyOf(keyval);
            char32_t keyChar = gdk_keyval_to_unicode(keyval);
            OnKeyDown(this, key, keyChar, ShiftStateOf(state));
            return false;
        },
        false);
    entry_.add_controller(keys);
    AttachWidget(entry_);
}

void TEdit::SetProgress(double fraction) { entry_.set_progress_fraction(fraction); }

std::string TEdit::Text() const { return entry_.get_text(); }

void TEdit::SetText(const std::string& text) { entry_.set_text(text); }

TButton::TButton(TComponent* owner, const TBounds& design, const std::string& text) : TControl(owner) {
    SetBounds(design);
    button_.set_label(text);
    button_.add_css_class("designed");
    button_.signal_clicked().connect([this] {
        if (OnClick) OnClick(this);
    });
    AttachWidget(button_);
}

TMemo::TMemo(TComponent* owner, const TBounds& design) : TControl(owner) {
    SetBounds(design);
    scroller_.set_child(view_);
    scroller_.set_policy(Gtk::PolicyType::AUTOMATIC, Gtk::PolicyType::AUTOMATIC);
    scroller_.set_has_frame(true);
    view_.set_monospace(false);
    // The scroller is the outer widget: handing over the view instead would leave the frame and
    // scroll bars out of the form.
    AttachWidget(scroller_);
}

void TMemo::AppendLine(const std::string& text) {
    const std::string line = ValidUtf8(text);
    auto buffer = view_.get_buffer();
    // The caret and the selection follow text inserted at their place, so
    // they are put back where they were; the view scrolls only with them.
    const int caret = buffer->get_insert()->get_iter().get_offset();
    // Kept as offsets, because inserting text invalidates iterators.
    const int bound = buffer->get_selection_bound()->get_iter().get_offset();
    auto last = buffer->end();
    // backward_char fails only in an empty buffer, where no line break is needed. After "a",
    // adding "b" inserts "\nb"; after "a\n" it inserts just "b", so no blank line appears.
    const bool startsLine = !last.backward_char() || last.get_char() == '\n';
    buffer->insert(buffer->end(), startsLine ? line : "\n" + line);
    // Text added at the end leaves earlier offsets valid. A caret at the old end, say 5, is
    // carried to 7 by "\nb" and returns to 5 here.
    buffer->select_range(buffer->get_iter_at_offset(caret), buffer->get_iter_at_offset(bound));
}

std::string TMemo::Text() const { return view_.get_buffer()->get_text(); }
