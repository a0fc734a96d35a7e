#pragma once
// The X11 window id behind a GTK window, for tools that act through the X
// server (xdotool). Kept apart: X11's headers clash with gtkmm's and gtest's.
#include <string>

namespace Gtk {
class Window;
}

unsigned long X11WindowId(Gtk::Window& window);

// Focuses the window, waits until it has the focus, then runs the xdotool
// actions ("key alt+Left", "click 1", ...);
// returns the command line when it failed, "" when it ran.
std::string Xdotool(Gtk::Window& window, const std::string& actions);

// The colour (0xRRGGBB) the X server shows at (x, y) in the window: what is
// on the screen, however the window drew it.
unsigned long ScreenPixel(Gtk::Window& window, int x, int y);
