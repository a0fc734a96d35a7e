#pragma once
// A small tmpfs mounted over a fresh folder for one test: a disk that fills
// up, or turns read-only, on demand. Mounting needs root; without it the
// fixture reports that and the test skips.
#include <sys/mount.h>

#include <filesystem>
#include <string>

#include "TempDir.h"

class ScopedTmpfs {
public:
    explicit ScopedTmpfs(const std::string& size) : folder_(dir_.File("mnt")) {
        std::filesystem::create_directories(folder_);
        mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0700").c_str()) == 0;
    }
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
    ~ScopedTmpfs() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }

    bool Mounted() const { return mounted_; }
    std::string File(const std::string& name) const { return folder_ + "/" + name; }
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }
    bool MakeReadOnly() { return ::mount("tmpfs", folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

private:
    TempDir dir_;
    std::string folder_;
    bool mounted_ = false;
};
