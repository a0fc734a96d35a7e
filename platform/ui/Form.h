#pragma once
// A top-level window whose client area places its controls at their float
// positions and sizes, and reports every change of its size to OnResize.
#include <gtkmm/window.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/Component.h"
#include "platform/ui/ControlParent.h"

class TControl;
class TFormClientArea;

class TForm : public Gtk::Window, public TComponent, public TControlParent {
public:
    TForm(const std::string& caption, int designedClientWidth, int designedClientHeight);
    ~TForm() override;

    // The client area's size in logical pixels: the designed size until the
    // window is first laid out, then whatever it was last given.
    int ClientWidth() const;
    int ClientHeight() const;

    // Called whenever the client area's size changes, before the controls are
    // placed, so that the handler can move and size them.
    std::function<void(TObject* sender)> OnResize;

    // Places the controls again after their positions or sizes changed.
    void Realign();

    void InsertControl(TControl& control) override;
    void RemoveControl(TControl& control) override;

private:
    std::unique_ptr<TFormClientArea> client_;
};
