#include "X11Window.h"

#include <gtkmm/window.h>
// X11 headers come after gtkmm's, whose names they would otherwise clobber.
#include <gdk/x11/gdkx.h>

#include <cstdlib>

unsigned long X11WindowId(Gtk::Window& window) { return gdk_x11_surface_get_xid(window.get_surface()->gobj()); }

std::string Xdotool(Gtk::Window& window, const std::string& actions) {
    const std::string command = "xdotool windowfocus --sync " + std::to_string(X11WindowId(window)) + " " + actions;
    return std::system(command.c_str()) == 0 ? "" : command;
}
