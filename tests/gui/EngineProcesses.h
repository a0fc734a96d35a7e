#pragma once
// The engine's helper processes that this test process started, found in
// /proc by name (directly or through the sandbox), for tests that kill them
// as a crash would.
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Sends the signal to every process of ours whose name starts with the prefix
// ("WebKitWebProces", "WebKitNetworkPr": names are cut at 15 characters);
// returns their numbers.
inline std::vector<pid_t> SignalOwnEngineProcesses(const std::string& namePrefix, int signal) {
    const auto parentOf = [](pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) return pid_t{0};
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t parent = 0;
        rest >> state >> parent;
        return parent;
    };
    std::vector<pid_t> signalled;
    DIR* proc = opendir("/proc");
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind(namePrefix, 0) != 0) continue;
        for (pid_t p = parentOf(pid); p > 1; p = parentOf(p)) {
            if (p == getpid()) {
                if (kill(pid, signal) == 0) signalled.push_back(pid);
                break;
            }
        }
    }
    closedir(proc);
    return signalled;
}

// Kills them as a crash would; returns how many it found.
inline int KillOwnEngineProcesses(const std::string& namePrefix) {
    return static_cast<int>(SignalOwnEngineProcesses(namePrefix, SIGKILL).size());
}

// Stops them (SIGSTOP): alive, but answering nothing. Whatever the test
// leaves stopped is killed when the guard goes: through a descriptor of the
// process itself, so that a number the system gave out again is not hit.
class StoppedEngineProcesses {
public:
    explicit StoppedEngineProcesses(const std::string& namePrefix) {
        for (const pid_t pid : SignalOwnEngineProcesses(namePrefix, SIGSTOP)) {
            stopped_.push_back(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
        }
    }
    ~StoppedEngineProcesses() {
        for (const int pidfd : stopped_) {
            if (pidfd < 0) continue;
            syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
            close(pidfd);
        }
    }
    StoppedEngineProcesses(const StoppedEngineProcesses&) = delete;
    StoppedEngineProcesses& operator=(const StoppedEngineProcesses&) = delete;
    size_t Count() const { return stopped_.size(); }

private:
    std::vector<int> stopped_;
};
