#include "app/Program.h"

#include <gtkmm/application.h>

#include "app/MainForm.h"
#include "platform/ui/Application.h"

int RunKessarvine(const std::function<std::unique_ptr<TForm1>()>& createMainForm) {
    // Several copies may run at once; none needs the session bus for that.
    auto application = Gtk::Application::create("org.kessarvine.Kessarvine", Gio::Application::Flags::NON_UNIQUE);
    std::unique_ptr<TForm1> form1;
    int exitCode = 0;
    application->signal_activate().connect([&] {
        try {
            form1 = createMainForm();
        } catch (...) {
            // With no window the application ends as soon as this returns.
            ShowStartupError(std::current_exception());
            exitCode = 1;
            return;
        }
        // Started from a menu, the program has no terminal: its problems
        // are logged in the window as well.
        SetProblemRoute([window = form1.get()](const std::string& line) { window->memo.AppendLine(line); });
        application->add_window(*form1);
        form1->maximize();
        form1->present();
    });
    InstallDefaultErrorReport();
    const int status = application->run(0, nullptr);
    SetProblemRoute(nullptr);
    form1.reset();
    return exitCode != 0 ? exitCode : status;
}
