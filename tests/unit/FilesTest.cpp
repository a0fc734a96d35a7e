#include "platform/runtime/Files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>

#include "platform/runtime/Errors.h"
#include "TempDir.h"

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
        EXPECT_EQ(error.Message, "Stream write error: File too large");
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
