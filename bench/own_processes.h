#pragma once
// The processes this benchmark started (directly or through a helper), read
// from /proc: how many of the engine's page processes there are, and the
// memory (proportional set size) of them all, this process included.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

struct OwnProcesses {
    int pageProcesses = 0;
    double pssMiB = 0;
};

inline pid_t ParentOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

inline double PssMiB(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
        if (line.rfind("Pss:", 0) == 0) return std::atof(line.c_str() + 4) / 1024.0;
    }
    return 0;
}

inline OwnProcesses LookAtOwnProcesses() {
    OwnProcesses found;
    found.pssMiB = PssMiB(getpid());
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (dirent* entry = readdir(proc)) {
        const auto pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0 || pid == getpid()) continue;
        bool own = false;
        for (pid_t p = ParentOf(pid); p > 1 && !own; p = ParentOf(p)) own = p == getpid();
        if (!own) continue;
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("WebKitWebProces", 0) == 0) ++found.pageProcesses;
        found.pssMiB += PssMiB(pid);
    }
    closedir(proc);
    return found;
}

// Looks every 50 ms on a thread of its own (so that reading /proc adds no
// stall to the main loop being timed) and keeps the most seen at once.
class OwnProcessPeaks {
public:
    OwnProcessPeaks()
        : looker_([this](const std::stop_token& stop) {
              while (!stop.stop_requested()) {
                  const OwnProcesses now = LookAtOwnProcesses();
                  mostPageProcesses_ = std::max(mostPageProcesses_.load(), now.pageProcesses);
                  mostPssMiB_ = std::max(mostPssMiB_.load(), now.pssMiB);
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
          }) {}
    OwnProcessPeaks(const OwnProcessPeaks&) = delete;
    OwnProcessPeaks& operator=(const OwnProcessPeaks&) = delete;
    int MostPageProcesses() const { return mostPageProcesses_; }
    double MostPssMiB() const { return mostPssMiB_; }

private:
    std::atomic<int> mostPageProcesses_ = 0;
    std::atomic<double> mostPssMiB_ = 0;
    std::jthread looker_;  // last: stops and joins before the counts go
};
