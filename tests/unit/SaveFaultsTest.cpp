// A save that fails half-way, or is killed, never costs the previous file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "../../bench/cookie_set.h"
#include "ScopedTmpfs.h"
#include "cookies/CookieFile.h"
#include "cookies/CookieText.h"
#include "platform/runtime/Errors.h"
#include "platform/runtime/Files.h"

namespace {

const TFormatSettings& Format() {
    static const TFormatSettings format = MakeCookieFormatSettings();
    return format;
}

// The names of the cookies in a file as Load Cookies reads it back.
std::vector<std::string> NamesIn(const std::string& bytes) {
    std::vector<std::string> names;
    const auto lines = DecodeCookieFileLines(bytes);
    for (size_t i = 1; i < lines.size(); ++i) names.emplace_back(SplitCookieLine(lines[i]).at(2));
    return names;
}

TEST(SaveFaults, AFailedSaveKeepsTheOldFile) {
    struct Case {
        const char* what;
        const char* diskSize;
        bool readOnly;
        size_t newCookies;
        std::string message;  // %s: the file's path
    };
    const Case cases[] = {
        {"a full disk", "64k", false, 2000,
         "Stream write error: No space left on device. The file \"%s\" keeps what it held"},
        {"a read-only folder", "1m", true, 20, "Cannot create file \"%s\". Read-only file system"},
    };
    for (const auto& c : cases) {
        ScopedTmpfs disk(c.diskSize);
        if (!disk.Mounted()) {
            GTEST_SKIP() << "mounting a tmpfs needs root";
        }
        const std::string path = disk.File("kessarvine.cfg");
        WriteCookieFile(path, MakeBenchmarkCookies(10), Format());
        const std::string before = ReadBytes(path);
        ASSERT_EQ(NamesIn(before).size(), 10u) << c.what;
        if (c.readOnly) {
            ASSERT_TRUE(disk.MakeReadOnly()) << c.what;
        }
        std::string expected = c.message;
        if (const auto at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, path);
        try {
            WriteCookieFile(path, MakeBenchmarkCookies(c.newCookies), Format());
            ADD_FAILURE() << c.what << ": the save succeeded";
        } catch (const Exception& error) {
            EXPECT_EQ(error.Message, expected) << c.what;
            if (c.readOnly) {
                EXPECT_NE(dynamic_cast<const EFCreateError*>(&error), nullptr) << c.what;
            } else {
                EXPECT_NE(dynamic_cast<const EWriteError*>(&error), nullptr) << c.what;
            }
        }
        EXPECT_EQ(ReadBytes(path), before) << c.what;
        EXPECT_EQ(disk.Entries(), std::vector<std::string>{"kessarvine.cfg"}) << c.what;
    }
}

// Runs save in a child that stops at the entry of every system call. With
// a target, kills it at the entry of the occurrence-th call of that number
// and returns true; returns false when the save ended first. Every call's
// number is appended to calls.
bool SaveKilledAt(long target, int occurrence, const std::function<void()>& save, std::vector<long>& calls) {
    const pid_t child = fork();
    if (child == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::raise(SIGSTOP);
        save();
        ::_exit(0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
        ADD_FAILURE() << "the save could not be traced";
        return false;
    }
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int seen = 0;
    int signal = 0;
    for (;;) {
        ::ptrace(PTRACE_SYSCALL, child, nullptr, signal);
        signal = 0;
        if (::waitpid(child, &status, 0) != child || WIFEXITED(status) || WIFSIGNALED(status)) return false;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info{};
        ::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info);
        if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
        const auto call = static_cast<long>(info.entry.nr);
        calls.push_back(call);
        if (call == target && seen++ == occurrence) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return true;
        }
    }
}

// The save is killed at each of its system calls in turn (opening, writing,
// syncing, naming, renaming), every call of every kind: each time the file
// must be the old one or the new one whole, and nothing but one private
// temporary file may be left, which the next save removes.
TEST(SaveFaults, ASaveKilledAtAnyStepLeavesTheOldOrTheNewFileWhole) {
    TempDir dir;
    const std::string path = dir.File("kessarvine.cfg");
    const auto first = MakeBenchmarkCookies(300);
    auto second = first;
    for (auto& cookie : second) cookie.Value += "-2";
    WriteCookieFile(path, first, Format());
    const std::string firstBytes = ReadBytes(path);
    WriteCookieFile(path, second, Format());
    const std::string secondBytes = ReadBytes(path);
    ASSERT_NE(firstBytes, secondBytes);
    ASSERT_EQ(NamesIn(firstBytes), NamesIn(secondBytes));
    ASSERT_EQ(NamesIn(firstBytes).size(), 300u);
    const auto saveSecond = [&] { WriteCookieFile(path, second, Format()); };

    // One save that runs to its end names the calls to kill at.
    std::vector<long> calls;
    WriteCookieFile(path, first, Format());
    ASSERT_FALSE(SaveKilledAt(-1, 0, saveSecond, calls));
    ASSERT_EQ(ReadBytes(path), secondBytes);
    const std::set<long> kinds(calls.begin(), calls.end());

    std::set<long> killedIn;
    bool leftATemporaryFile = false;
    for (const long kind : kinds) {
        for (int occurrence = 0;; ++occurrence) {
            WriteCookieFile(path, first, Format());
            std::vector<long> seen;
            if (!SaveKilledAt(kind, occurrence, saveSecond, seen)) {
                EXPECT_EQ(ReadBytes(path), secondBytes) << "the save that ran to its end";
                break;
            }
            killedIn.insert(kind);
            const std::string at = "call " + std::to_string(kind) + " #" + std::to_string(occurrence);
            const std::string now = ReadBytes(path);
            EXPECT_TRUE(now == firstBytes || now == secondBytes) << at << ": a file of " << now.size() << " bytes";
            for (const auto& name : dir.Entries()) {
                if (name == "kessarvine.cfg") continue;
                leftATemporaryFile = true;
                EXPECT_TRUE(name.starts_with(".kessarvine-") && name.ends_with(".tmp")) << at << ": " << name;
                struct stat info {};
                EXPECT_EQ(::stat(dir.File(name).c_str(), &info), 0);
                EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
            }
            EXPECT_LE(dir.Entries().size(), 2u) << at;
            WriteCookieFile(path, first, Format());
            EXPECT_EQ(dir.Entries(), std::vector<std::string>{"kessarvine.cfg"}) << at;
        }
    }
    // The kills landed inside the save, not around it.
    EXPECT_TRUE(killedIn.contains(SYS_write));
    EXPECT_TRUE(killedIn.contains(SYS_rename) || killedIn.contains(SYS_renameat) || killedIn.contains(SYS_renameat2));
    EXPECT_TRUE(leftATemporaryFile) << "no kill landed between naming the temporary file and renaming it";
}

}  // namespace
