#include "platform/ui/StdCtrls.h"

namespace {

void ApplyDesign(TControl& control, const TDesign& design) {
    control.Position = {design.X, design.Y};
    control.Width = design.Width;
    control.Height = design.Height;
}

}  // namespace

TEdit::TEdit(TComponent* owner, const TDesign& design) : TControl(owner) {
    ApplyDesign(*this, design);
    entry_.set_width_chars(0);
    entry_.add_css_class("designed");
    AttachWidget(entry_);
}

std::string TEdit::Text() const { return entry_.get_text(); }

void TEdit::SetText(const std::string& text) { entry_.set_text(text); }

TButton::TButton(TComponent* owner, const TDesign& design, const std::string& text) : TControl(owner) {
    ApplyDesign(*this, design);
    button_.set_label(text);
    button_.add_css_class("designed");
    AttachWidget(button_);
}

TMemo::TMemo(TComponent* owner, const TDesign& design) : TControl(owner) {
    ApplyDesign(*this, design);
    scroller_.set_child(view_);
    scroller_.set_policy(Gtk::PolicyType::AUTOMATIC, Gtk::PolicyType::AUTOMATIC);
    scroller_.set_has_frame(true);
    view_.set_monospace(false);
    AttachWidget(scroller_);
}

void TMemo::AppendLine(const std::string& line) {
    auto buffer = view_.get_buffer();
    // The caret and the selection follow text inserted at their place, so
    // they are put back where they were; the view scrolls only with them.
    const int caret = buffer->get_insert()->get_iter().get_offset();
    const int bound = buffer->get_selection_bound()->get_iter().get_offset();
    auto last = buffer->end();
    const bool startsLine = !last.backward_char() || last.get_char() == '\n';
    buffer->insert(buffer->end(), startsLine ? line : "\n" + line);
    buffer->select_range(buffer->get_iter_at_offset(caret), buffer->get_iter_at_offset(bound));
}

std::string TMemo::Text() const { return view_.get_buffer()->get_text(); }
