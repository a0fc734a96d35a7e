#include "app/Program.h"

#include <gtkmm/application.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

#include "app/ApplicationId.h"
#include "app/MainForm.h"
#include "cookies/CookieLocation.h"
#include "platform/runtime/Errors.h"
#include "platform/ui/Application.h"
#include "platform/ui/SoftwareGraphics.h"

namespace {

// How long a start waits for the session bus and for a running window to
// answer before it gives up.
constexpr auto kRegistrationLimit = std::chrono::seconds(10);
// How long a closed window waits for the Save, Load and Delete asked for
// before: a folder locked by another program (10 s) and a page slow to give
// its storage (30 s an origin) fit.
constexpr auto kFileActionsLimit = std::chrono::seconds(60);

Glib::RefPtr<Gtk::Application> CreateApplication(TInstance instance) {
    if (instance == TInstance::Separate) {
        return Gtk::Application::create(kApplicationId, Gio::Application::Flags::NON_UNIQUE);
    }
    try {
        const TCookieLocationFacts facts = RunningProgramFacts();
        return Gtk::Application::create(ApplicationIdFor(RunsInstalled(facts), facts.executableFolder),
                                        Gio::Application::Flags::DEFAULT_FLAGS);
    } catch (const Exception&) {
        // Where this copy runs from is unknown, and so is the window it
        // would share: a window of its own, which says what failed when its
        // cookie file cannot be found either.
        return Gtk::Application::create(kApplicationId, Gio::Application::Flags::NON_UNIQUE);
    }
}

// Registers on the session bus, where a running window of the same copy is
// found. A window that is running but stuck does not answer; the start then
// ends after kRegistrationLimit instead of waiting with it. The limit is kept
// by poll() on an eventfd, a relative wait that no change of the clock
// (faked or set) moves.
void Register(Gtk::Application& application) {
    auto cancellable = Gio::Cancellable::create();
    const int registered = ::eventfd(0, EFD_CLOEXEC);
    if (registered < 0) throw Exception(std::string("Cannot start: eventfd: ") + std::strerror(errno));
    std::thread deadline([&] {
        pollfd done{registered, POLLIN, 0};
        const int limit = static_cast<int>(std::chrono::milliseconds(kRegistrationLimit).count());
        int ready = 0;
        do {
            ready = ::poll(&done, 1, limit);
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) cancellable->cancel();
    });
    std::exception_ptr failure;
    try {
        application.register_application(cancellable);
    } catch (...) {
        failure = std::current_exception();
    }
    // An eventfd takes eight bytes at once; should it not, the deadline
    // thread ends at its limit, and cancelling a registration that is over
    // changes nothing.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t woken = ::write(registered, &one, sizeof one);
    deadline.join();
    ::close(registered);
    if (!failure) return;
    bool noAnswer = cancellable->is_cancelled();
    try {
        std::rethrow_exception(failure);
    } catch (const Gio::Error& error) {
        // The bus's own limit on a call to the running window.
        noAnswer = noAnswer || error.code() == Gio::Error::TIMED_OUT;
    } catch (...) {
        // Any other failure is raised as it is, below.
    }
    if (noAnswer) {
        throw Exception("Another Kessarvine window is open but did not answer in " +
                        std::to_string(kRegistrationLimit.count()) +
                        " s: close it (or end it, if it does not close) and start again");
    }
    std::rethrow_exception(failure);
}

}  // namespace

int RunKessarvine(const std::function<std::unique_ptr<TForm1>()>& createMainForm, TInstance instance) {
    DrawWithoutOpenGLWhereGraphicsAreSoftware();
    auto application = CreateApplication(instance);
    InstallDefaultErrorReport();
    try {
        Register(*application);
    } catch (...) {
        gtk_init_check();
        ShowStartupFailure(std::current_exception());
        return 1;
    }
    if (application->is_remote()) {
        std::fprintf(stderr, "kessarvine: already running; its window is brought to the front\n");
    }
    std::unique_ptr<TForm1> form1;
    int exitCode = 0;
    bool started = false;
    application->signal_activate().connect([&] {
        if (form1) {
            // Started again: the window the user asked for is this one.
            form1->present();
            return;
        }
        // A start that failed shows its error box until it is closed; a
        // second start meanwhile adds nothing.
        if (started) return;
        started = true;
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
    const int status = application->run(0, nullptr);
    if (form1 && !form1->FinishFileActions(kFileActionsLimit)) {
        std::fprintf(stderr,
                     "kessarvine: the window closed before Save, Load or Delete Cookies had reached the files "
                     "within %lld s; the files keep what they held\n",
                     static_cast<long long>(kFileActionsLimit.count()));
    }
    SetProblemRoute(nullptr);
    form1.reset();
    return exitCode != 0 ? exitCode : status;
}
