// A save that fails half-way, or is killed, never costs the previous file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "../../bench/cookie_set.h"
#include "ScopedTmpfs.h"
#include "cookies/CookieFile.h"
#include "cookies/CookieText.h"
#include "platform/runtime/Errors.h"

namespace {

const TFormatSettings& Format() {
    static const TFormatSettings format = MakeCookieFormatSettings();
    return format;
}

#define REQUIRE_TMPFS(fs)                                  \
    do {                                                   \
        if (!(fs).Mounted()) {                             \
            GTEST_SKIP() << "mounting a tmpfs needs root"; \
        }                                                  \
    } while (false)

TEST(SaveFaults, AFullDiskKeepsTheOldFile) {
    ScopedTmpfs disk("64k");
    REQUIRE_TMPFS(disk);
    const std::string path = disk.File("kessarvine.cfg");
    const auto old = MakeBenchmarkCookies(10);
    WriteCookieFile(path, old, Format());
    try {
        WriteCookieFile(path, MakeBenchmarkCookies(2000), Format());
        ADD_FAILURE() << "a save larger than the disk succeeded";
    } catch (const EWriteError& error) {
        EXPECT_EQ(error.Message, "Stream write error: No space left on device");
    }
    EXPECT_EQ(ReadBytes(path), EncodeCookieFile(old, Format()));
    EXPECT_EQ(disk.Entries(), std::vector<std::string>{"kessarvine.cfg"});
}

TEST(SaveFaults, AReadOnlyFolderKeepsTheOldFile) {
    ScopedTmpfs disk("1m");
    REQUIRE_TMPFS(disk);
    const std::string path = disk.File("kessarvine.cfg");
    const auto old = MakeBenchmarkCookies(10);
    WriteCookieFile(path, old, Format());
    ASSERT_TRUE(disk.MakeReadOnly());
    try {
        WriteCookieFile(path, MakeBenchmarkCookies(20), Format());
        ADD_FAILURE() << "a save to a read-only folder succeeded";
    } catch (const EFCreateError& error) {
        EXPECT_EQ(error.Message, "Cannot create file \"" + path + "\". Read-only file system");
    }
    EXPECT_EQ(ReadBytes(path), EncodeCookieFile(old, Format()));
}

// A child process saves 100,000 cookies over and over, alternating between
// two sets; it is killed at random moments. Each time the file must be one
// complete set or the other, and nothing else may be left in the folder.
TEST(SaveFaults, AKilledSaveLeavesTheOldOrTheNewFileWhole) {
    TempDir dir;
    const std::string path = dir.File("kessarvine.cfg");
    auto first = MakeBenchmarkCookies(100000);
    auto second = first;
    for (auto& cookie : second) cookie.Value += "-2";
    const std::string firstBytes = EncodeCookieFile(first, Format());
    const std::string secondBytes = EncodeCookieFile(second, Format());
    WriteCookieFile(path, first, Format());

    std::mt19937 random(7);
    for (int round = 0; round < 12; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i) WriteCookieFile(path, i % 2 == 0 ? second : first, Format());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 400));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        const std::string now = ReadBytes(path);
        EXPECT_TRUE(now == firstBytes || now == secondBytes)
            << "round " << round << ": a file of " << now.size() << " bytes";
        // A kill in the moment between naming the finished temporary file and
        // renaming it leaves that one file, readable by its owner only; the
        // next save removes it.
        for (const auto& name : dir.Entries()) {
            if (name == "kessarvine.cfg") continue;
            EXPECT_TRUE(name.starts_with(".kessarvine-") && name.ends_with(".tmp"))
                << "round " << round << ": " << name;
            struct stat info {};
            EXPECT_EQ(::stat(dir.File(name).c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
        }
        EXPECT_LE(dir.Entries().size(), 2u) << "round " << round;
        WriteCookieFile(path, first, Format());
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"kessarvine.cfg"}) << "round " << round;
    }
}

}  // namespace
