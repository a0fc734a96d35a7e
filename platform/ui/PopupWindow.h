#pragma once
// A plain top-level window that one control fills, such as a page's own
// window. It belongs to no application: it never keeps the program running.
#include <gtkmm/window.h>

#include <functional>
#include <string>

#include "platform/ui/ControlParent.h"

class TPopupWindow : public Gtk::Window, public TControlParent {
public:
    TPopupWindow(const std::string& caption, int width, int height);
    ~TPopupWindow() override;

    // The user asked to close the window (its close button, Alt+F4). The
    // owner decides what follows; without a handler the window hides.
    std::function<void()> OnCloseRequest;

    void InsertControl(TControl& control) override;
    void RemoveControl(TControl& control) override;

private:
    TControl* control_ = nullptr;
};
