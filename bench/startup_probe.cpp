// The program exactly as it starts, followed by one navigation to the URL
// given: what a user does first. Used to time start-up to the first page.
#include <gtkmm/application.h>

#include <memory>
#include <string>

#include "app/MainForm.h"
#include "platform/ui/Application.h"
#include "platform/ui/SoftwareGraphics.h"

int main(int argc, char** argv) {
    const std::string url = argc > 1 ? argv[1] : "";
    DrawWithoutOpenGLWhereGraphicsAreSoftware();
    auto application = Gtk::Application::create("org.kessarvine.StartupProbe", Gio::Application::Flags::NON_UNIQUE);
    std::unique_ptr<TForm1> form1;
    application->signal_activate().connect([&] {
        form1 = std::make_unique<TForm1>();
        application->add_window(*form1);
        form1->maximize();
        form1->present();
        form1->eURL.SetText(url);
        form1->btNavigateClick(form1.get());
    });
    InstallDefaultErrorReport();
    return application->run(0, nullptr);
}
