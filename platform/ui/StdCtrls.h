#pragma once
// The standard controls: a single-line edit box, a push button and a
// multi-line text box, each at its designed position and size.
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/ui/Control.h"

// Virtual key codes for the keys the program reacts to.
using WORD = std::uint16_t;
inline constexpr WORD vkTab = 0x09;
inline constexpr WORD vkReturn = 0x0D;
inline constexpr WORD vkPrior = 0x21;  // page up
inline constexpr WORD vkNext = 0x22;   // page down

// Modifier keys held with a key.
enum TShiftStateFlag : unsigned { ssShift = 1, ssAlt = 2, ssCtrl = 4 };
using TShiftState = unsigned;

// A key pressed in a control: its virtual key code (0 for keys without one)
// and the character it types (0 for none).
using TKeyEvent = std::function<void(TObject* Sender, WORD& Key, char32_t& KeyChar, TShiftState Shift)>;
using TNotifyEvent = std::function<void(TObject* Sender)>;

class TEdit : public TControl {
public:
    TEdit(TComponent* owner, const TBounds& design);
    ~TEdit() override { SetParent(nullptr); }
    std::string Text() const;
    void SetText(const std::string& text);
    // Shows a fraction (0 to 1) of progress behind the text; 0 hides it.
    void SetProgress(double fraction);
    Gtk::Entry& Entry() { return entry_; }

    // Every key-down, auto-repeats included, except Tab, which moves the focus.
    TKeyEvent OnKeyDown;

private:
    Gtk::Entry entry_;
};

class TButton : public TControl {
public:
    TButton(TComponent* owner, const TBounds& design, const std::string& text);
    ~TButton() override { SetParent(nullptr); }
    Gtk::Button& Button() { return button_; }

    TNotifyEvent OnClick;

private:
    Gtk::Button button_;
};

class TMemo : public TControl {
public:
    TMemo(TComponent* owner, const TBounds& design);
    ~TMemo() override { SetParent(nullptr); }
    // Adds one line at the end without moving the caret or the scroll position.
    void AppendLine(const std::string& text);
    // Every line, for whoever needs to read the log back (tests do).
    std::string Text() const;
    Gtk::TextView& TextView() { return view_; }

private:
    Gtk::ScrolledWindow scroller_;
    Gtk::TextView view_;
};
