#include "platform/engine/NetworkProcessWatch.h"

#include <dirent.h>
#include <glib-unix.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/ui/Application.h"

namespace {

constexpr gint64 kLookInterval = G_USEC_PER_SEC;

ProcessState StateOf(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* stat = std::fopen(path.c_str(), "re");
    if (stat == nullptr) return {};
    char line[1024] = {};
    const size_t got = std::fread(line, 1, sizeof line - 1, stat);
    std::fclose(stat);
    return ParseProcessState(std::string(line, got));
}

// A process that has ended but was not yet reaped by its parent still shows
// in /proc, and its descriptor reads as ended at once: it is no process to
// watch.
bool HasEnded(char state) { return state == 'Z' || state == 'X' || state == 'x'; }

std::string NameOf(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/comm";
    FILE* comm = std::fopen(path.c_str(), "re");
    if (comm == nullptr) return "";
    char name[64] = {};
    const size_t got = std::fread(name, 1, sizeof name - 1, comm);
    std::fclose(comm);
    return std::string(name, got);
}

bool IsOwn(const ProcessState& process) {
    for (pid_t p = process.parent; p > 1; p = StateOf(p).parent) {
        if (p == getpid()) return true;
    }
    return false;
}

// The youngest running process of that name started by this process
// (directly or through a helper). One network process serves every browser
// of the program; when the last browser goes, it ends, and it may still be
// ending when the next browser's has started: the one that served the call
// just made is the newest.
pid_t FindOwnProcess(const std::string& name, const ProcessState& ended, pid_t endedPid) {
    pid_t found = 0;
    ProcessState youngest;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return 0;
    while (dirent* entry = readdir(proc)) {
        const auto pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0 || NameOf(pid).rfind(name, 0) != 0) continue;
        const ProcessState process = StateOf(pid);
        if (HasEnded(process.state) || !IsOwn(process)) continue;
        // Ended by this watch, and maybe not yet gone.
        if (pid == endedPid && process.started == ended.started) continue;
        // Started in the same clock tick: the later number is the later start.
        if (found == 0 || process.started > youngest.started || (process.started == youngest.started && pid > found)) {
            found = pid;
            youngest = process;
        }
    }
    closedir(proc);
    return found;
}

}  // namespace

// "PID (NAME) STATE PARENT … STARTTIME …", the start time being the 22nd
// field; the name may hold anything, so the fields are read after its last
// parenthesis.
ProcessState ParseProcessState(const std::string& stat) {
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size()) return {};
    std::istringstream fields(stat.substr(close + 2));
    ProcessState process;
    fields >> process.state >> process.parent;
    std::string skipped;
    for (int field = 5; field < 22 && fields >> skipped;) ++field;
    fields >> process.started;
    return process;
}

NetworkProcessWatch::NetworkProcessWatch(std::function<void()> died, std::string name)
    : died_(std::move(died)), name_(std::move(name)) {}

NetworkProcessWatch::~NetworkProcessWatch() { Forget(); }

void NetworkProcessWatch::Forget() {
    if (source_ != 0) g_source_remove(source_);
    source_ = 0;
    if (pidfd_ >= 0) ::close(pidfd_);
    pidfd_ = -1;
    lastLook_ = 0;
}

void NetworkProcessWatch::End() {
    const pid_t pid = source_ != 0 ? pid_ : FindOwnProcess(name_, ended_, endedPid_);
    Forget();
    if (pid <= 0) return;
    // The signal takes a moment: until the process has gone, a look must
    // not take it for the one running now.
    endedPid_ = pid;
    ended_ = StateOf(pid);
    // SIGKILL ends a stopped process too.
    ::kill(pid, SIGKILL);
}

void NetworkProcessWatch::Look(bool now) {
    if (source_ != 0) return;
    const gint64 time = g_get_monotonic_time();
    if (!now && lastLook_ != 0 && time - lastLook_ < kLookInterval) return;
    lastLook_ = time;
    const pid_t pid = FindOwnProcess(name_, ended_, endedPid_);
    if (pid == 0) return;
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd_ < 0) return;
    pid_ = pid;
    // A process descriptor becomes readable when the process ends.
    source_ = g_unix_fd_add(
        pidfd_, G_IO_IN,
        [](gint, GIOCondition, gpointer self) -> gboolean {
            auto* watch = static_cast<NetworkProcessWatch*>(self);
            // The source goes when this returns.
            watch->source_ = 0;
            watch->Forget();
            CallHandler(watch->died_);
            return G_SOURCE_REMOVE;
        },
        this);
}
