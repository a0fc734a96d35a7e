/*
 * A window that shows one control at a time and leaves close requests to its owner's handler when
 * there is one.
 */
#include "platform/ui/PopupWindow.h"

#include "platform/ui/Control.h"

TPopupWindow::TPopupWindow(const std::string& caption, int width, int height) {
    set_title(caption);
    set_default_size(width, height);
    signal_close_request().connect(
        [this] {
            if (!OnCloseRequest) return false;
            OnCloseRequest();
            return true;
        },
        false);
}

TPopupWindow::~TPopupWindow() {
    // The control may outlive the window, so it must drop its pointer to this parent.
    if (control_ != nullptr) control_->SetParent(nullptr);
}

void TPopupWindow::InsertControl(TControl& control) {
    // Leaving through SetParent also clears the old control's parent pointer.
    if (control_ != nullptr) control_->SetParent(nullptr);
    control_ = &control;
    set_child(control.Widget());
}

void TPopupWindow::RemoveControl(TControl& control) {
    if (control_ != &control) return;
    control_ = nullptr;
    unset_child();
}
