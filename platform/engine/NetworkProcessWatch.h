#pragma once
// The engine's network process, watched from outside. WebKitGTK tells the
// program nothing when it dies: the cookie calls it held are never answered
// (LostCallWatch), the cookies it held are gone, and the next call starts a
// new one. The process is a child of this one named "WebKitNetworkProcess"; the
// system tells when it ends.
#include <glib.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

// What the watch reads of a process in /proc/PID/stat.
struct ProcessState {
    char state = 0;
    pid_t parent = 0;
    // In clock ticks since the system started.
    unsigned long long started = 0;
};
ProcessState ParseProcessState(const std::string& stat);

class NetworkProcessWatch {
public:
    // The name is the process's as the kernel keeps it: cut to 15 characters.
    explicit NetworkProcessWatch(std::function<void()> died, std::string name = "WebKitNetworkPr");
    ~NetworkProcessWatch();
    NetworkProcessWatch(const NetworkProcessWatch&) = delete;
    NetworkProcessWatch& operator=(const NetworkProcessWatch&) = delete;

    // Watches the network process running now, unless one is watched
    // already; cheap to call often (it looks at most once a second, unless
    // told to look now).
    void Look(bool now = false);
    // The process is taken for lost without the system having said so (it
    // stopped answering): the next look finds the one running then.
    void Forget();
    // Ends the network process running now, which answers nothing, and
    // forgets it: its end is no news to tell. The engine starts a new one
    // for the next call.
    void End();
    // The process watched, or 0.
    pid_t Watched() const { return source_ != 0 ? pid_ : 0; }

private:
    std::function<void()> died_;
    std::string name_;
    pid_t pid_ = 0;
    int pidfd_ = -1;
    // The process End ended, which may linger a moment.
    pid_t endedPid_ = 0;
    ProcessState ended_;
    guint source_ = 0;
    gint64 lastLook_ = 0;
};
