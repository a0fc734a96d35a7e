/*
 * Reaches a GTK window through its X11 id, to send it input with xdotool or read a pixel back; the
 * window needs its surface first, so it must be realized.
 */
#include "X11Window.h"

#include <gtkmm/window.h>
// X11 headers come after gtkmm's, whose names they would otherwise clobber.
#include <gdk/x11/gdkx.h>

#include <X11/Xutil.h>

#include <cstdlib>

unsigned long X11WindowId(Gtk::Window& window) { return gdk_x11_surface_get_xid(window.get_surface()->gobj()); }

std::string Xdotool(Gtk::Window& window, const std::string& actions) {
    const std::string command = "xdotool windowfocus --sync " + std::to_string(X11WindowId(window)) + " " + actions;
    // Blocks until xdotool exits, so the main loop handles the input only afterwards.
    return std::system(command.c_str()) == 0 ? "" : command;
}

unsigned long ScreenPixel(Gtk::Window& window, int x, int y) {
    Display* display = gdk_x11_display_get_xdisplay(window.get_display()->gobj());
    XImage* image = XGetImage(display, X11WindowId(window), x, y, 1, 1, AllPlanes, ZPixmap);
    // No colour can equal this failure value, as real ones are masked to 24 bits.
    if (image == nullptr) return ~0UL;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffffUL;
    XDestroyImage(image);
    return pixel;
}
