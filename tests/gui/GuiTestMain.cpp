// GoogleTest's main for the tests that need a display: GTK and gtkmm are
// started once, before any test creates a window.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>

#include <cstdio>

#include "platform/ui/Application.h"
#include "platform/ui/SoftwareGraphics.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Windows draw as the program's do on this computer.
    DrawWithoutOpenGLWhereGraphicsAreSoftware();
    if (!gtk_init_check()) {
        std::fprintf(stderr, "These tests need a display: run them under xvfb-run.\n");
        return 1;
    }
    Gtk::init_gtkmm_internals();
    // Errors that leave signal handlers reach the error report, as in the program.
    InstallDefaultErrorReport();
    return RUN_ALL_TESTS();
}
