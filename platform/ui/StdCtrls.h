#pragma once
// The standard controls: a single-line edit box, a push button and a
// multi-line text box, each at its designed position and size.
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

#include <string>

#include "platform/ui/Control.h"

struct TDesign {
    float X;
    float Y;
    float Width;
    float Height;
};

class TEdit : public TControl {
public:
    TEdit(TComponent* owner, const TDesign& design);
    std::string Text() const;
    void SetText(const std::string& text);
    Gtk::Entry& Entry() { return entry_; }

private:
    Gtk::Entry entry_;
};

class TButton : public TControl {
public:
    TButton(TComponent* owner, const TDesign& design, const std::string& text);
    Gtk::Button& Button() { return button_; }

private:
    Gtk::Button button_;
};

class TMemo : public TControl {
public:
    TMemo(TComponent* owner, const TDesign& design);
    // Adds one line at the end without moving the caret or the scroll position.
    void AppendLine(const std::string& line);
    // Every line, for whoever needs to read the log back (tests do).
    std::string Text() const;
    Gtk::TextView& TextView() { return view_; }

private:
    Gtk::ScrolledWindow scroller_;
    Gtk::TextView view_;
};
