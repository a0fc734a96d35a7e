#pragma once
// A visible control: a GTK widget that its parent (a form, a popup window)
// shows, at a position and size given in logical pixels, as floats.
#include <gtkmm/widget.h>

#include "platform/ui/Bounds.h"
#include "platform/ui/Component.h"
#include "platform/ui/ControlParent.h"

struct TPosition {
    float X = 0;
    float Y = 0;
};

class TControl : public TComponent {
public:
    explicit TControl(TComponent* owner) : TComponent(owner) {}
    ~TControl() override;

    TPosition Position;
    float Width = 0;
    float Height = 0;

    TBounds Bounds() const { return {Position.X, Position.Y, Width, Height}; }
    void SetBounds(const TBounds& bounds) {
        Position = {bounds.X, bounds.Y};
        Width = bounds.Width;
        Height = bounds.Height;
    }

    // Shows the control inside a parent; nullptr takes it out again.
    void SetParent(TControlParent* parent);

    Gtk::Widget& Widget() const { return *widget_; }

protected:
    // Derived controls hand over their widget once it exists. Controls that
    // hold their widget as a member take it out of the form in their own
    // destructor, while the widget still exists.
    void AttachWidget(Gtk::Widget& widget) { widget_ = &widget; }

private:
    Gtk::Widget* widget_ = nullptr;
    TControlParent* parent_ = nullptr;
};
