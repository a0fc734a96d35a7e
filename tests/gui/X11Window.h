#pragma once
// The X11 window id behind a GTK window, for tools that act through the X
// server (xdotool). Kept apart: X11's headers clash with gtkmm's and gtest's.
namespace Gtk {
class Window;
}

unsigned long X11WindowId(Gtk::Window& window);
