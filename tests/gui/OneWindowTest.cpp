// A second start of the program brings the running window to the front
// instead of opening a second window on the same cookie file. The programs
// run on a session bus of the test's own, from a copy in a folder of the
// test's own, so nothing of the user's session or files is touched.
#include <glib.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "../unit/TempDir.h"
#include "MainLoop.h"
#include "X11Window.h"

namespace {

// A dbus-daemon of the test's own, ended with the test.
class PrivateSessionBus {
public:
    PrivateSessionBus() {
        const char* argv[] = {"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1", nullptr};
        gchar* out = nullptr;
        gint status = 0;
        GError* error = nullptr;
        if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                          nullptr, &status, &error)) {
            problem_ = error->message;
            g_error_free(error);
            return;
        }
        std::istringstream lines(out);
        g_free(out);
        std::getline(lines, address_);
        lines >> pid_;
        if (address_.empty() || pid_ <= 0) problem_ = "dbus-daemon printed no address";
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
    ~PrivateSessionBus() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }

    const std::string& Problem() const { return problem_; }
    const std::string& Address() const { return address_; }

private:
    std::string problem_;
    std::string address_;
    pid_t pid_ = 0;
};

// One start of the program, its stderr kept in a file.
class ProgramProcess {
public:
    ProgramProcess(const std::string& program, const std::string& busAddress, const std::string& stderrFile)
        : stderrFile_(stderrFile) {
        const std::string command = "exec '" + program + "' 2>'" + stderrFile + "'";
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        gchar** env = g_environ_setenv(g_get_environ(), "DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), TRUE);
        // No accessibility bus started on the private bus, to outlive it.
        env = g_environ_setenv(env, "GTK_A11Y", "none", TRUE);
        GError* error = nullptr;
        const bool spawned = g_spawn_async(nullptr, const_cast<char**>(argv), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                           nullptr, &pid_, &error);
        g_strfreev(env);
        if (!spawned) {
            problem_ = error->message;
            g_error_free(error);
            return;
        }
        g_child_watch_add(
            pid_,
            [](GPid child, gint status, gpointer data) {
                g_spawn_close_pid(child);
                auto* self = static_cast<ProgramProcess*>(data);
                self->ended_ = true;
                self->status_ = status;
            },
            this);
    }
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;
    ~ProgramProcess() {
        if (pid_ <= 0) return;
        if (!ended_) {
            ::kill(pid_, SIGCONT);
            ::kill(pid_, SIGKILL);
        }
        (void)RunUntil([this] { return ended_; }, "the program to end");
    }

    const std::string& Problem() const { return problem_; }
    GPid Pid() const { return pid_; }
    bool Ended() const { return ended_; }
    bool EndedWithZero() const { return ended_ && g_spawn_check_wait_status(status_, nullptr); }
    std::string Stderr() const { return PathExists() ? ReadBytes(stderrFile_) : ""; }

    // The number of its windows on the screen.
    int VisibleWindows() const {
        return NumberFrom("xdotool search --onlyvisible --pid " + std::to_string(pid_) + " 2>/dev/null | wc -l");
    }
    // The process whose window has the keyboard focus.
    static int FocusedWindowPid() { return NumberFrom("xdotool getwindowfocus getwindowpid 2>/dev/null"); }

private:
    // The number a command prints, or -1.
    static int NumberFrom(const std::string& command) {
        FILE* pipe = ::popen(command.c_str(), "r");
        int number = -1;
        if (pipe != nullptr) {
            if (std::fscanf(pipe, "%d", &number) != 1) number = -1;
            ::pclose(pipe);
        }
        return number;
    }
    bool PathExists() const { return std::filesystem::exists(stderrFile_); }

    std::string stderrFile_;
    std::string problem_;
    GPid pid_ = 0;
    bool ended_ = false;
    int status_ = 0;
};

class OneWindow : public testing::Test {
protected:
    void SetUp() override {
        if (!bus.Problem().empty()) GTEST_SKIP() << "no private session bus: " << bus.Problem();
        // A copy of the program in a folder of its own: its cookie file and
        // its place on the bus are the test's.
        std::filesystem::copy_file(KESSARVINE_PROGRAM, program);
    }

    // Waits until the first program's window is on the screen: xdotool
    // watches for it, for a minute at most.
    static testing::AssertionResult WindowShown(ProgramProcess& first) {
        if (!first.Problem().empty()) return testing::AssertionFailure() << first.Problem();
        const std::string command =
            "timeout 60 xdotool search --sync --onlyvisible --pid " + std::to_string(first.Pid()) + " >/dev/null";
        if (std::system(command.c_str()) != 0) {
            return testing::AssertionFailure() << "no window of the first program within 60 s: " << first.Stderr();
        }
        return testing::AssertionSuccess();
    }

    PrivateSessionBus bus;
    TempDir dir;
    std::string program = dir.File("kessarvine");
};

TEST_F(OneWindow, ASecondStartPresentsTheRunningWindowAndEnds) {
    ProgramProcess first(program, bus.Address(), dir.File("first.err"));
    ASSERT_TRUE(WindowShown(first));
    // Another window has the focus, as when the user works elsewhere.
    Gtk::Window elsewhere;
    elsewhere.set_title("elsewhere");
    elsewhere.present();
    ASSERT_TRUE(RunUntil([&] { return elsewhere.get_mapped(); }, "the other window to show"));
    ASSERT_EQ(Xdotool(elsewhere, ""), "");
    ASSERT_TRUE(RunUntil([&] { return elsewhere.is_active(); }, "the other window to have the focus"));

    ProgramProcess second(program, bus.Address(), dir.File("second.err"));
    ASSERT_TRUE(RunUntil([&] { return second.Ended(); }, "the second start to end", std::chrono::seconds(60)))
        << second.Stderr();
    EXPECT_TRUE(second.EndedWithZero()) << second.Stderr();
    EXPECT_NE(second.Stderr().find("kessarvine: already running; its window is brought to the front"),
              std::string::npos)
        << second.Stderr();
    EXPECT_FALSE(first.Ended());
    EXPECT_EQ(first.VisibleWindows(), 1);
    EXPECT_TRUE(RunUntil([&] { return !elsewhere.is_active(); }, "the running window to come to the front"));
    EXPECT_EQ(first.FocusedWindowPid(), first.Pid()) << "the window with the focus is not the running program's";
}

// A running window that does not answer (here: stopped) holds a second
// start for a limited time only; then the start says so.
TEST_F(OneWindow, ASecondStartGivesUpOnAWindowThatDoesNotAnswer) {
    ProgramProcess first(program, bus.Address(), dir.File("first.err"));
    ASSERT_TRUE(WindowShown(first));
    ASSERT_EQ(::kill(first.Pid(), SIGSTOP), 0);

    ProgramProcess second(program, bus.Address(), dir.File("second.err"));
    const std::string told = "Another Kessarvine window is open but did not answer in 10 s";
    // The start error box stays open until it is closed; what it says is on
    // stderr as well.
    EXPECT_TRUE(RunUntil([&] { return second.Stderr().find(told) != std::string::npos || second.Ended(); },
                         "the second start to give up", std::chrono::seconds(60)))
        << second.Stderr();
    EXPECT_NE(second.Stderr().find(told), std::string::npos) << second.Stderr();
    // The box says it as a sentence of the program's own, nothing around it.
    EXPECT_NE(second.Stderr().find("kessarvine: " + std::string(told) +
                                   ": close it (or end it, if it does not close) and start again.\n"),
              std::string::npos)
        << second.Stderr();
    EXPECT_EQ(second.Stderr().find("Exception "), std::string::npos) << second.Stderr();
}

}  // namespace
