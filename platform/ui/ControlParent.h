#pragma once
// What a control needs of whatever shows it: a place for its widget. Forms
// place their controls at designed positions; a popup window fills itself
// with its one control.
class TControl;

class TControlParent {
public:
    virtual ~TControlParent() = default;
    virtual void InsertControl(TControl& control) = 0;
    virtual void RemoveControl(TControl& control) = 0;

protected:
    TControlParent() = default;
    TControlParent(const TControlParent&) = default;
    TControlParent& operator=(const TControlParent&) = default;
};
