#include "platform/runtime/Files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "ScopedTmpfs.h"
#include "TempDir.h"
#include "platform/runtime/Errors.h"
#include "platform/runtime/FileDescriptor.h"

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

// Restores the umask when the test ends.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

// A file-size limit makes writes past it fail with EFBIG, as a full disk does.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

TEST(ReplaceFileContents, CreatesAFileOnlyItsOwnerCanRead) {
    TempDir dir;
    const std::string path = dir.File("kessarvine.cfg");
    ScopedUmask permissive(0);
    ReplaceFileContents(path, "secret");
    EXPECT_EQ(ReadBytes(path), "secret");
    EXPECT_EQ(ModeOf(path), 0600u);
}

TEST(ReplaceFileContents, ReplacesTheWholeOldFileAndLeavesNothingElse) {
    TempDir dir;
    const std::string path = dir.File("kessarvine.cfg");
    WriteBytes(path, std::string(10000, 'x'));
    ::chmod(path.c_str(), 0644);
    ReplaceFileContents(path, "short");
    EXPECT_EQ(ReadBytes(path), "short");
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"kessarvine.cfg"});
}

TEST(ReplaceFileContents, AFailedWriteKeepsTheOldFileByteForByte) {
    TempDir dir;
    const std::string path = dir.File("kessarvine.cfg");
    WriteBytes(path, "old contents");
    try {
        ScopedFileSizeLimit limit(4096);
        ReplaceFileContents(path, std::string(100000, 'n'));
        ADD_FAILURE() << "the write past the limit succeeded";
    } catch (const EWriteError& error) {
        EXPECT_EQ(error.Message, "Stream write error: File too large. The file \"" + path + "\" keeps what it held");
    }
    EXPECT_EQ(ReadBytes(path), "old contents");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"kessarvine.cfg"});
}

TEST(ReplaceFileContents, ReportsAFileThatCannotBeCreated) {
    TempDir dir;
    const std::string missingFolder = dir.File("missing/kessarvine.cfg");
    try {
        ReplaceFileContents(missingFolder, "x");
        ADD_FAILURE();
    } catch (const EFCreateError& error) {
        EXPECT_EQ(error.Message, "Cannot create file \"" + missingFolder + "\". No such file or directory");
    }

    // A folder where the file should be: the rename fails, nothing is left.
    const std::string occupied = dir.File("kessarvine.cfg");
    std::filesystem::create_directories(occupied + "/inside");
    try {
        ReplaceFileContents(occupied, "x");
        ADD_FAILURE();
    } catch (const EFCreateError& error) {
        EXPECT_EQ(error.Message, "Cannot create file \"" + occupied + "\". Is a directory");
    }
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"kessarvine.cfg"});
    EXPECT_TRUE(std::filesystem::exists(occupied + "/inside"));
}

TEST(MakeFolders, MakesEachMissingFolderForItsOwnerOnly) {
    TempDir dir;
    // A lax umask would leave the data folder readable by others.
    ScopedUmask lax(0);
    MakeFolders(dir.File("a/b/c"));
    for (const char* folder : {"a", "a/b", "a/b/c"}) EXPECT_EQ(ModeOf(dir.File(folder)), 0700u) << folder;
    ::chmod(dir.File("a").c_str(), 0755);
    MakeFolders(dir.File("a/b/c"));
    MakeFolders(dir.File("a/d/"));
    EXPECT_EQ(ModeOf(dir.File("a")), 0755u);
    EXPECT_EQ(ModeOf(dir.File("a/d")), 0700u);
}

TEST(MakeFolders, ReportsAFolderThatCannotBeMade) {
    TempDir dir;
    WriteBytes(dir.File("file"), "x");
    const std::string underFile = dir.File("file/kessarvine");
    try {
        MakeFolders(underFile);
        ADD_FAILURE();
    } catch (const EFCreateError& error) {
        EXPECT_EQ(error.Message, "Cannot create folder \"" + underFile + "\". Not a directory");
    }
}

TEST(ReadFileContents, ReportsAFileThatCannotBeOpened) {
    TempDir dir;
    const std::string missing = dir.File("kessarvine.cfg");
    try {
        ReadFileContents(missing);
        ADD_FAILURE();
    } catch (const EFOpenError& error) {
        EXPECT_EQ(error.Message, "Cannot open file \"" + missing + "\". No such file or directory");
    }
    EXPECT_THROW(ReadFileContents(dir.Path().string()), EFOpenError);
}

TEST(ReadFileContents, RefusesAnythingButARegularFileWithoutWaiting) {
    TempDir dir;
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {fifo, "Not a regular file"},  // opening it must not wait for a writer
        {"/dev/zero", "Not a regular file"},
        {dir.Path().string(), "Is a directory"},
    };
    for (const auto& c : cases) {
        try {
            ReadFileContents(c.path);
            ADD_FAILURE() << c.path;
        } catch (const EFOpenError& error) {
            EXPECT_EQ(error.Message, "Cannot open file \"" + c.path + "\". " + c.reason);
        }
    }
}

TEST(ReadFileContents, RefusesAFileOverTheCap) {
    TempDir dir;
    const std::string big = dir.File("big");
    // Sparse: the size is there without the disk space.
    std::filesystem::resize_file((WriteBytes(big, ""), big), kMaxReadBytes + 1);
    try {
        ReadFileContents(big);
        ADD_FAILURE();
    } catch (const EReadError& error) {
        EXPECT_EQ(error.Message, "The file \"" + big + "\" is larger than 256 MiB, the most this program reads");
    }
}

// Every byte comes back whatever size the file told beforehand: its own, none
// (as files in /proc), or less than it holds (one that grew while it was read),
// on either side of the room the read first makes and of its growth steps.
TEST(ReadAll, ReadsEveryByteWhateverSizeTheFileTold) {
    TempDir dir;
    for (const size_t size :
         {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{131073}, size_t{300000}}) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
        const std::string file = dir.File("file-" + std::to_string(size));
        WriteBytes(file, bytes);
        for (const size_t told : {size, size_t{0}, size / 2, size - std::min(size, size_t{1})}) {
            const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_TRUE(fd.valid());
            const std::string read = ReadAll(fd.get(), told, kMaxReadBytes, file);
            EXPECT_TRUE(read == bytes) << size << " bytes told as " << told << ": " << read.size() << " read";
        }
    }
    const std::string sizeless = "/proc/self/environ";
    ASSERT_EQ(std::filesystem::file_size(sizeless), 0u);
    EXPECT_EQ(ReadFileContents(sizeless), ReadBytes(sizeless));
}

// Up to the limit a file is read whole; a byte more is refused, whether the
// file told its size or not.
TEST(ReadAll, RefusesAByteOverTheLimit) {
    TempDir dir;
    constexpr size_t kLimit = 100000;
    for (const size_t size : {kLimit - 1, kLimit, kLimit + 1, 3 * kLimit}) {
        const std::string file = dir.File("file-" + std::to_string(size));
        WriteBytes(file, std::string(size, 'x'));
        for (const size_t told : {size, size_t{0}}) {
            const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_TRUE(fd.valid());
            if (size <= kLimit) {
                EXPECT_EQ(ReadAll(fd.get(), told, kLimit, file).size(), size) << size << " told as " << told;
            } else {
                EXPECT_THROW(ReadAll(fd.get(), told, kLimit, file), EReadError) << size << " told as " << told;
            }
        }
    }
}

// A save puts a file in place of a file only: a device, a FIFO or a folder
// at the name, or at the end of a link from it, is refused and stays.
TEST(ReplaceFileContents, ReplacesOnlyARegularFileAlsoThroughALink) {
    TempDir dir;
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directories(dir.Path() / "folder");
    struct Case {
        std::string pointsTo;  // what the saved name is a link to; empty: the name itself
        std::string name;
        std::string reason;
    };
    const Case cases[] = {
        {"", fifo, "Not a regular file"},
        {fifo, dir.File("to-fifo.cfg"), "Not a regular file"},
        {"/dev/null", dir.File("to-device.cfg"), "Not a regular file"},
        {dir.File("folder"), dir.File("to-folder.cfg"), "Is a directory"},
    };
    for (const auto& c : cases) {
        if (!c.pointsTo.empty()) std::filesystem::create_symlink(c.pointsTo, c.name);
        const auto before = std::filesystem::symlink_status(c.pointsTo.empty() ? c.name : c.pointsTo).type();
        try {
            ReplaceFilesContents({{dir.File("other.cfg"), "other"}, {c.name, "new"}});
            ADD_FAILURE() << c.name << ": replaced";
        } catch (const EFCreateError& error) {
            EXPECT_EQ(error.Message, "Cannot create file \"" + c.name + "\". " + c.reason);
        }
        EXPECT_EQ(std::filesystem::symlink_status(c.pointsTo.empty() ? c.name : c.pointsTo).type(), before) << c.name;
        if (!c.pointsTo.empty()) {
            EXPECT_TRUE(std::filesystem::is_symlink(c.name)) << c.name;
        }
        EXPECT_FALSE(std::filesystem::exists(dir.File("other.cfg"))) << "nothing of the save is written";
    }
}

TEST(ReplaceFileContents, SavesThroughALinkToWhereItPoints) {
    TempDir dir;
    std::filesystem::create_directories(dir.Path() / "real");
    const std::string target = dir.File("real/target.cfg");
    WriteBytes(target, "old");
    const std::pair<std::string, std::string> links[] = {
        {dir.File("relative.cfg"), "real/target.cfg"},
        {dir.File("absolute.cfg"), target},
        {dir.File("chained.cfg"), "relative.cfg"},
    };
    for (const auto& [link, pointsTo] : links) {
        std::filesystem::create_symlink(pointsTo, link);
        ReplaceFileContents(link, "new via " + link);
        EXPECT_TRUE(std::filesystem::is_symlink(link)) << link;
        EXPECT_EQ(ReadBytes(target), "new via " + link);
        EXPECT_EQ(ModeOf(target), 0600u);
    }
    // A link to a file that is not there yet creates it.
    std::filesystem::create_symlink("real/later.cfg", dir.File("dangling.cfg"));
    ReplaceFileContents(dir.File("dangling.cfg"), "first");
    EXPECT_EQ(ReadBytes(dir.File("real/later.cfg")), "first");
    size_t inReal = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path() / "real")) ++inReal;
    EXPECT_EQ(inReal, 2u) << "no temporary file is left beside the target";
}

// A save of the very bytes the file holds keeps the generation before it;
// any other bytes, even of the same size and differing only in their last
// byte far into a large file, push the file they replace into its place.
TEST(ReplaceFileContents, OnlyTheSameBytesAgainKeepTheGenerationBefore) {
    const std::string large(300'000, 'x');
    std::string largeChangedAtTheEnd = large;
    largeChangedAtTheEnd.back() = 'y';
    struct Case {
        const char* name;
        std::string saved;
        std::string again;
        bool pushedOut;
    };
    const Case cases[] = {
        {"same", "second", "second", false},
        {"same size", "second", "secoND", true},
        {"other size", "second", "second!", true},
        {"large same", large, large, false},
        {"large, last byte", large, largeChangedAtTheEnd, true},
        {"large, one byte more", large, large + "x", true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string file = dir.File("kessarvine.cfg");
        ReplaceFilesContents({{file, "first", true}});
        ReplaceFilesContents({{file, c.saved, true}});
        ReplaceFilesContents({{file, c.again, true}});
        EXPECT_EQ(ReadBytes(file), c.again) << c.name;
        EXPECT_EQ(ReadBytes(PreviousGenerationPath(file)), c.pushedOut ? c.saved : "first") << c.name;
    }
}

// The files in folder that this process still holds open though their last
// name there is gone.
std::vector<std::string> OpenDeletedFilesIn(const std::filesystem::path& folder) {
    std::vector<std::string> deleted;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code gone;  // the listing's own descriptor is closed by now
        const std::string target = std::filesystem::read_symlink(entry.path(), gone).string();
        if (!gone && target.starts_with(folder.string() + "/") && target.ends_with(" (deleted)")) {
            deleted.push_back(target);
        }
    }
    return deleted;
}

// Large files that a save replaces are let go of apart from the save, each
// generation in its place meanwhile, and none is held for long.
TEST(ReplaceFileContents, LetsGoOfTheLargeFilesItReplaces) {
    TempDir dir;
    const std::string file = dir.File("kessarvine.cfg");
    const auto large = [](char c) { return std::string(1 << 20, c); };
    // The second save pushes the first out; the third pushes the second out
    // and frees the first; the fourth, the same bytes again, frees the third.
    for (const char c : {'a', 'b', 'c', 'c'}) ReplaceFilesContents({{file, large(c), true}});
    EXPECT_EQ(ReadBytes(file), large('c'));
    EXPECT_EQ(ReadBytes(PreviousGenerationPath(file)), large('b'));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!OpenDeletedFilesIn(dir.Path()).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(OpenDeletedFilesIn(dir.Path()), std::vector<std::string>{}) << "a replaced file is still held open";
    std::vector<std::string> entries = dir.Entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"kessarvine.cfg", "kessarvine.cfg.previous"}));
}

// A save right after a save, on a disk with room for no more than the two
// generations and the new file, gets the room the file the last save replaced
// held, even while that one is still being let go of: its space for the
// writes, its file for making the temporary file.
TEST(ReplaceFileContents, SavesBackToBackOnANearlyFullDisk) {
    // The smallest file let go of apart, so that a save is quick next to a
    // thread's start and the last save's release is often still running.
    constexpr size_t kFileBytes = 64 << 10;
    struct Case {
        const char* what;
        const char* disk;
    };
    const Case cases[] = {
        {"three files' space", "224k"},  // four such files do not fit
        // The folder, three files and a second name for one of them: a
        // fourth file cannot be made.
        {"three files' places", "8m,nr_inodes=5"},
    };
    for (const auto& c : cases) {
        ScopedTmpfs disk(c.disk);
        if (!disk.Mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
        const std::string file = disk.File("kessarvine.cfg");
        std::string last;
        for (int save = 0; save < 1000; ++save) {
            const std::string bytes(kFileBytes, static_cast<char>('a' + save % 26));
            ASSERT_NO_THROW(ReplaceFilesContents({{file, bytes, true}})) << c.what << ", save " << save;
            // Compared as a whole: a failure printing 64 KiB twice helps nobody.
            ASSERT_TRUE(ReadBytes(file) == bytes) << c.what << ", save " << save;
            if (!last.empty()) {
                ASSERT_TRUE(ReadBytes(PreviousGenerationPath(file)) == last) << c.what << ", save " << save;
            }
            last = bytes;
        }
    }
}

// Each save keeps the file it replaces as the previous generation, beside it
// or, where that name is a link to another file system, copied over there;
// no temporary name is left in either place.
TEST(ReplaceFileContents, KeepsThePreviousGenerationBesideItOrOnAnotherFileSystem) {
    TempDir dir;
    const std::string elsewhere = "/dev/shm/kessarvine-previous-" + std::to_string(::getpid());
    struct stat here {};
    struct stat there {};
    if (::stat(dir.Path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev) {
        GTEST_SKIP() << "needs /dev/shm on a file system of its own";
    }
    std::filesystem::create_symlink(elsewhere, PreviousGenerationPath(dir.File("linked.cfg")));
    for (const std::string name : {"beside.cfg", "linked.cfg"}) {
        for (const std::string bytes : {"first", "second", "third"})
            ReplaceFilesContents({{dir.File(name), bytes, true}});
        EXPECT_EQ(ReadBytes(dir.File(name)), "third") << name;
        EXPECT_EQ(ReadBytes(PreviousGenerationPath(dir.File(name))), "second") << name;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(PreviousGenerationPath(dir.File("linked.cfg"))));
    EXPECT_EQ(ModeOf(elsewhere), 0600u);
    std::vector<std::string> entries = dir.Entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries,
              (std::vector<std::string>{"beside.cfg", "beside.cfg.previous", "linked.cfg", "linked.cfg.previous"}));
    size_t inShm = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
        inShm += entry.path().filename().string().starts_with(".kessarvine") ? 1 : 0;
    }
    EXPECT_EQ(inShm, 0u) << "a temporary file is left on the other file system";
    std::filesystem::remove(elsewhere);
}

TEST(ReplaceFileContents, KeepsTheOwnerAndGroupOfTheFileItReplaces) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    TempDir dir;
    const std::string path = dir.File("kessarvine.cfg");
    WriteBytes(path, "old");
    ASSERT_EQ(::chown(path.c_str(), 4321, 8765), 0);
    ReplaceFileContents(path, "new");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 4321u);
    EXPECT_EQ(info.st_gid, 8765u);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(ReplaceFileContents, RemovesTemporaryFilesAKilledSaveLeftBehind) {
    TempDir dir;
    const std::string path = dir.File("kessarvine.cfg");
    const std::vector<std::string> leftOver = {".kessarvine-abcdefghij.tmp", ".kessarvine-0123456789.tmp"};
    const std::vector<std::string> notOurs = {".kessarvine-short.tmp", "kessarvine-abcdefghij.tmp",
                                              ".kessarvine-ABCDEFGHIJ.tmp", "notes.txt"};
    for (const auto& name : leftOver) WriteBytes(dir.File(name), "secret");
    for (const auto& name : notOurs) WriteBytes(dir.File(name), "keep");
    ReplaceFileContents(path, "new");
    std::vector<std::string> expected = notOurs;
    expected.push_back("kessarvine.cfg");
    std::vector<std::string> entries = dir.Entries();
    std::sort(entries.begin(), entries.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries, expected);
}

TEST(FileExists, IsTrueForRegularFilesOnly) {
    TempDir dir;
    EXPECT_FALSE(FileExists(dir.File("none")));
    EXPECT_FALSE(FileExists(dir.Path().string()));
    WriteBytes(dir.File("file"), "");
    EXPECT_TRUE(FileExists(dir.File("file")));
}

TEST(DeleteFileIfExists, DeletesOrIgnoresAMissingFileButReportsFailures) {
    TempDir dir;
    const std::string path = dir.File("kessarvine.cfg");
    EXPECT_NO_THROW(DeleteFileIfExists(path));
    WriteBytes(path, "x");
    DeleteFileIfExists(path);
    EXPECT_FALSE(std::filesystem::exists(path));
    std::filesystem::create_directories(path);
    EXPECT_THROW(DeleteFileIfExists(path), EFDeleteError);
}

}  // namespace

TEST(NameTaken, CountsEveryEntryALinkThatPointsNowhereIncluded) {
    TempDir dir;
    WriteBytes(dir.File("file"), "x");
    std::filesystem::create_directory(dir.File("folder"));
    std::filesystem::create_symlink(dir.File("nowhere"), dir.File("dangling"));
    const std::pair<std::string, bool> cases[] = {
        {dir.File("file"), true},  {dir.File("folder"), true},        {dir.File("dangling"), true},
        {dir.File("free"), false}, {dir.File("missing/free"), false},
    };
    for (const auto& [path, taken] : cases) EXPECT_EQ(NameTaken(path), taken) << path;
}
