/*
 * Takes a control out of its old parent before the new one receives it.
 */
#include "platform/ui/Control.h"

TControl::~TControl() { SetParent(nullptr); }

void TControl::SetParent(TControlParent* parent) {
    if (parent == parent_) return;
    if (parent_ != nullptr) parent_->RemoveControl(*this);
    parent_ = parent;
    if (parent_ != nullptr) parent_->InsertControl(*this);
}
