// The network process watch needs processes, not a display: it is tested
// with children of this process named as the engine's network process is.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <string>

#include "MainLoop.h"
#include "platform/engine/NetworkProcessWatch.h"

namespace {

// A child of this process under a name of its own, as the engine's network
// process is: it runs until told to end, and is not reaped when it has, as
// the engine's own may not be yet when the watch looks again.
class NamedChild {
public:
    explicit NamedChild(const char* name) {
        int named[2];
        int end[2];
        if (pipe(named) != 0 || pipe(end) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            // Only its own two ends stay open: an end of another child's
            // pipe kept here would keep that child from hearing its end.
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != named[1] && fd != end[0]) close(fd);
            }
            prctl(PR_SET_NAME, name);
            char byte = 1;
            static_cast<void>(write(named[1], &byte, 1));
            static_cast<void>(read(end[0], &byte, 1));
            _exit(0);
        }
        close(named[1]);
        close(end[0]);
        char byte = 0;
        static_cast<void>(read(named[0], &byte, 1));
        close(named[0]);
        end_ = end[1];
    }
    ~NamedChild() {
        End();
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    NamedChild(const NamedChild&) = delete;
    NamedChild& operator=(const NamedChild&) = delete;
    void End() {
        if (end_ >= 0) close(end_);
        end_ = -1;
    }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int end_ = -1;
};

TEST(NetworkProcessWatch, TellsOnceWhenTheProcessEndsAndDoesNotWatchWhatIsLeftOfIt) {
    constexpr char name[] = "kvWatchedChild";
    int died = 0;
    NetworkProcessWatch watch([&] { ++died; }, name);
    NamedChild child(name);
    watch.Look(true);
    ASSERT_EQ(watch.Watched(), child.Pid());

    child.End();
    ASSERT_TRUE(RunUntil([&] { return died > 0; }, "the watch to tell"));
    EXPECT_EQ(watch.Watched(), 0);
    watch.Look(true);
    EXPECT_EQ(watch.Watched(), 0) << "the ended process, not yet reaped, was watched again";
    EXPECT_EQ(died, 1);

    NamedChild next(name);
    watch.Look(true);
    EXPECT_EQ(watch.Watched(), next.Pid()) << "the next process is watched";
    watch.Forget();
    watch.Look(true);
    EXPECT_EQ(watch.Watched(), next.Pid()) << "a process forgotten while it runs is found again";
    EXPECT_EQ(died, 1);
}

TEST(NetworkProcessWatch, ReadsStateParentAndStartTimeWhateverTheName) {
    struct Case {
        const char* stat;
        ProcessState expected;
    };
    const std::string tail = " 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 987654 1 2 3\n";
    const Case cases[] = {
        {"", {}},
        {"12 (WebKitNetworkPr", {}},
        {"12 (WebKitNetworkPr) S 34", {'S', 34, 0}},
    };
    for (const auto& c : cases) {
        const ProcessState got = ParseProcessState(c.stat);
        EXPECT_EQ(got.state, c.expected.state) << c.stat;
        EXPECT_EQ(got.parent, c.expected.parent) << c.stat;
        EXPECT_EQ(got.started, c.expected.started) << c.stat;
    }
    for (const std::string name : {"WebKitNetworkPr", "a) (b c", "x)) Z 1 ("}) {
        const ProcessState got = ParseProcessState("4321 (" + name + ") Z 77" + tail);
        EXPECT_EQ(got.state, 'Z') << name;
        EXPECT_EQ(got.parent, 77) << name;
        EXPECT_EQ(got.started, 987654u) << name;
    }
}

// The network process ends when the last browser goes, and may still be
// ending when the next browser's starts: the one started last serves the
// browser looking now.
TEST(NetworkProcessWatch, WatchesTheYoungestOfItsName) {
    constexpr char name[] = "kvWatchedChild";
    NetworkProcessWatch watch([] {}, name);
    NamedChild older(name);
    NamedChild younger(name);
    watch.Look(true);
    EXPECT_EQ(watch.Watched(), younger.Pid());
}

}  // namespace
