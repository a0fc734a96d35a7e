#pragma once
// The engine's helper processes that this test process started, found in
// /proc by name (directly or through the sandbox), for tests that kill them
// as a crash would.
#include <dirent.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// Sends SIGKILL to every process of ours whose name starts with the prefix
// ("WebKitWebProces", "WebKitNetworkPr": names are cut at 15 characters);
// returns how many it found.
inline int KillOwnEngineProcesses(const std::string& namePrefix) {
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
    int killed = 0;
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
                killed += kill(pid, SIGKILL) == 0;
                break;
            }
        }
    }
    closedir(proc);
    return killed;
}
