#include "platform/ui/Form.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <algorithm>
#include <cmath>

#include "platform/ui/Control.h"

namespace {

// GTK's theme gives entries and buttons a minimum height above the 22 px
// the controls are designed with; these rules let the designed sizes hold.
// The controls were designed for 12 px (9 pt) text.
constexpr const char* kDesignedControlsCss = R"(
.designed { min-height: 0; min-width: 0; padding-top: 0; padding-bottom: 0; font-size: 9pt; }
button.designed { padding-left: 4px; padding-right: 4px; }
entry.designed { padding-left: 4px; padding-right: 4px; }
)";

void InstallDesignedControlsCss() {
    static bool installed = false;
    if (installed) return;
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(kDesignedControlsCss);
    Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), provider,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    installed = true;
}

int ToPixels(float value) { return static_cast<int>(std::lround(value)); }

}  // namespace

// The client area asks for no minimum size, so the window keeps its designed
// size however its controls are placed, and it learns of every size change
// from its own allocation.
class TFormClientArea : public Gtk::Widget {
public:
    TFormClientArea(TForm& form, int width, int height) : form_(form), width_(width), height_(height) {
        set_overflow(Gtk::Overflow::HIDDEN);
    }
    ~TFormClientArea() override {
        for (TControl* control : controls_) control->Widget().unparent();
    }

    int Width() const { return width_; }
    int Height() const { return height_; }

    void Insert(TControl& control) {
        controls_.push_back(&control);
        control.Widget().set_parent(*this);
        queue_allocate();
    }
    void Remove(TControl& control) {
        controls_.erase(std::remove(controls_.begin(), controls_.end(), &control), controls_.end());
        control.Widget().unparent();
        queue_allocate();
    }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SizeRequestMode::CONSTANT_SIZE; }

    void measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override {
        minimum = 0;
        natural = orientation == Gtk::Orientation::HORIZONTAL ? designedWidth_ : designedHeight_;
        minimumBaseline = naturalBaseline = -1;
    }

    void size_allocate_vfunc(int width, int height, int) override {
        if (width != width_ || height != height_) {
            width_ = width;
            height_ = height;
            if (form_.OnResize) form_.OnResize(&form_);
        }
        for (TControl* control : controls_) Place(*control);
    }

private:
    static void Place(TControl& control) {
        Gtk::Widget& widget = control.Widget();
        const int width = std::max(0, ToPixels(control.Width));
        const int height = std::max(0, ToPixels(control.Height));
        // A control with no area is not drawn at all, as a negative size shows.
        widget.set_child_visible(width > 0 && height > 0);
        if (width == 0 || height == 0) return;
        // GTK wants every child measured before it is allocated, and never
        // smaller than its minimum; the client area clips what sticks out.
        int minWidth = 0, minHeight = 0, natural = 0, baseline = 0;
        widget.measure(Gtk::Orientation::HORIZONTAL, -1, minWidth, natural, baseline, baseline);
        widget.measure(Gtk::Orientation::VERTICAL, -1, minHeight, natural, baseline, baseline);
        widget.size_allocate(Gtk::Allocation(ToPixels(control.Position.X), ToPixels(control.Position.Y),
                                             std::max(width, minWidth), std::max(height, minHeight)),
                             -1);
    }

    TForm& form_;
    int width_;
    int height_;
    const int designedWidth_ = width_;
    const int designedHeight_ = height_;
    std::vector<TControl*> controls_;
};

TForm::TForm(const std::string& caption, int designedClientWidth, int designedClientHeight)
    : TComponent(nullptr),
      client_(std::make_unique<TFormClientArea>(*this, designedClientWidth, designedClientHeight)) {
    InstallDesignedControlsCss();
    set_title(caption);
    set_default_size(designedClientWidth, designedClientHeight);
    set_child(*client_);
}

TForm::~TForm() {
    // The owned components (a browser view, say) are controls in the client
    // area; they go before it does.
    DestroyComponents();
}

int TForm::ClientWidth() const { return client_->Width(); }
int TForm::ClientHeight() const { return client_->Height(); }

void TForm::Realign() { client_->queue_allocate(); }

void TForm::InsertControl(TControl& control) { client_->Insert(control); }
void TForm::RemoveControl(TControl& control) { client_->Remove(control); }
