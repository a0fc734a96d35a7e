#include "Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include "Errors.h"

namespace {

// Owns a file descriptor; closing is the last thing that happens to it.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and reports the result, since close can be where a write fails.
    int close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd);
    }

private:
    int fd_;
};

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string CannotCreate(const std::string& path, int err) {
    return "Cannot create file \"" + path + "\". " + SystemErrorDescription(err);
}

std::string CannotOpen(const std::string& path, int err) {
    return "Cannot open file \"" + path + "\". " + SystemErrorDescription(err);
}

[[noreturn]] void ThrowWriteError(int err) {
    throw EWriteError("Stream write error: " + SystemErrorDescription(err));
}

// The folder's lock serialises replacing and reading the files in it across
// processes. The rename already makes each replacement atomic; the lock keeps
// two saves from racing each other's temporary files to the rename.
FileDescriptor LockFolder(const std::string& folder, int operation) {
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) {
        while (::flock(fd.get(), operation) != 0 && errno == EINTR) {
        }
    }
    return fd;
}

void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            ThrowWriteError(errno);
        }
        if (written == 0) ThrowWriteError(EIO);
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

std::string RandomSuffix() {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::string suffix(10, 'x');
    for (char& c : suffix) c = kChars[generator() % (sizeof kChars - 1)];
    return suffix;
}

// A temporary file that is removed unless it was renamed into place.
class TemporaryFile {
public:
    // An unnamed O_TMPFILE file never shows up in the folder, so even a kill
    // during the write leaves nothing behind; it gets a name only once it is
    // complete. Folders on file systems without O_TMPFILE get a named file.
    TemporaryFile(const std::string& folder, const std::string& target) : folder_(folder) {
        fd_ = FileDescriptor(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (!fd_.valid()) {
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
                throw EFCreateError(CannotCreate(target, errno));
            }
            name_ = NewName();
            fd_ = FileDescriptor(::open(name_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
            if (!fd_.valid()) {
                const int err = errno;
                name_.clear();
                throw EFCreateError(CannotCreate(target, err));
            }
        }
        // The umask may have removed bits from 0600; set them exactly.
        if (::fchmod(fd_.get(), 0600) != 0) ThrowWriteError(errno);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!name_.empty()) ::unlink(name_.c_str());
    }

    int fd() const { return fd_.get(); }

    // Flushes, closes and renames the file over target.
    void Commit(const std::string& target) {
        if (::fsync(fd_.get()) != 0) ThrowWriteError(errno);
        if (name_.empty()) {
            // Give the unnamed file a name through its /proc entry.
            const std::string procPath = "/proc/self/fd/" + std::to_string(fd_.get());
            std::string name = NewName();
            if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                throw EFCreateError(CannotCreate(target, errno));
            }
            name_ = std::move(name);
        }
        if (fd_.close() != 0) ThrowWriteError(errno);
        if (::rename(name_.c_str(), target.c_str()) != 0) {
            throw EFCreateError(CannotCreate(target, errno));
        }
        name_.clear();
    }

private:
    std::string NewName() const { return folder_ + "/.kessarvine-" + RandomSuffix() + ".tmp"; }

    std::string folder_;
    std::string name_;
    FileDescriptor fd_;
};

}  // namespace

std::string SystemErrorDescription(int errorNumber) {
    std::array<char, 256> buffer{};
    std::string text = ::strerror_r(errorNumber, buffer.data(), buffer.size());
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
    return text;
}

bool FileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string ReadFileContents(const std::string& path) {
    const FileDescriptor folderLock = LockFolder(FolderOf(path), LOCK_SH);
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) throw EFOpenError(CannotOpen(path, errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw EFOpenError(CannotOpen(path, errno));
    if (S_ISDIR(info.st_mode)) throw EFOpenError(CannotOpen(path, EISDIR));

    std::string contents;
    contents.reserve(static_cast<size_t>(info.st_size > 0 ? info.st_size : 0));
    std::array<char, 1 << 16> chunk{};
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            throw EReadError("Stream read error: " + SystemErrorDescription(errno));
        }
        if (got == 0) break;
        contents.append(chunk.data(), static_cast<size_t>(got));
    }
    return contents;
}

void ReplaceFileContents(const std::string& path, std::string_view bytes) {
    const std::string folder = FolderOf(path);
    const FileDescriptor folderLock = LockFolder(folder, LOCK_EX);
    if (!folderLock.valid()) throw EFCreateError(CannotCreate(path, errno));

    TemporaryFile temporary(folder, path);
    WriteAll(temporary.fd(), bytes);
    temporary.Commit(path);
    // Make the rename itself durable; the data is already on the disk, so a
    // failure here cannot lose the file and is not worth failing the save for.
    ::fsync(folderLock.get());
}

void DeleteFileIfExists(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        throw EFDeleteError("Cannot delete file \"" + path + "\". " + SystemErrorDescription(errno));
    }
}

std::string ExecutablePath() {
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) {
        throw Exception("Cannot find the program's folder: " + SystemErrorDescription(errno));
    }
    return std::string(buffer.data(), static_cast<size_t>(length));
}

std::string ExecutableDirectory() {
    const std::string path = ExecutablePath();
    return path.substr(0, path.find_last_of('/') + 1);
}
