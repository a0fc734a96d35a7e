#include "X11Window.h"

#include <gtkmm/window.h>
// X11 headers come after gtkmm's, whose names they would otherwise clobber.
#include <gdk/x11/gdkx.h>

unsigned long X11WindowId(Gtk::Window& window) { return gdk_x11_surface_get_xid(window.get_surface()->gobj()); }
