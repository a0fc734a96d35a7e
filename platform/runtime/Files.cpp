#include "platform/runtime/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/runtime/Errors.h"
#include "platform/runtime/FileDescriptor.h"

namespace {

std::string CannotCreate(const std::string& path, int err) {
    return "Cannot create file \"" + path + "\". " + SystemErrorDescription(err);
}

std::string CannotOpen(const std::string& path, int err) {
    return "Cannot open file \"" + path + "\". " + SystemErrorDescription(err);
}

std::string TooLarge(const std::string& path) {
    return "The file \"" + path + "\" is larger than 256 MiB, the most this program reads";
}

// Names the file, since a save writes more than one.
[[noreturn]] void ThrowWriteError(const std::string& path, int err) {
    throw EWriteError("Stream write error: " + SystemErrorDescription(err) + ". The file \"" + path +
                      "\" keeps what it held");
}

std::string FolderKeptLocked() {
    return "Another program kept its folder locked for " + std::to_string(kFolderLockLimit.count()) + " s";
}

// The folder's lock serialises replacing and reading the files in it across
// processes. The rename already makes each replacement atomic; the lock keeps
// two saves from racing each other's temporary files to the rename. A program
// that holds it past the limit (stopped in its save) gets no more waiting:
// false then, with the descriptor still open and unlocked.
bool LockFolder(const FileDescriptor& fd, int operation) {
    const auto deadline = std::chrono::steady_clock::now() + kFolderLockLimit;
    auto pause = std::chrono::milliseconds(1);
    while (::flock(fd.get(), operation | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    return true;
}

FileDescriptor OpenFolder(const std::string& folder) {
    return FileDescriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Waits until the files earlier saves let go of are closed.
void WaitForEarlierReleases();

void WriteAll(int fd, std::string_view bytes, const std::string& path) {
    bool waitedForSpace = false;
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            // A save just before this one may still be freeing the file it
            // replaced, where the free space did not show the write would
            // need it (a user's quota): that space is this save's. Tried
            // again even when none is pending by now, as the last one may
            // have ended just after this write failed.
            if ((errno == ENOSPC || errno == EDQUOT) && !waitedForSpace) {
                waitedForSpace = true;
                WaitForEarlierReleases();
                continue;
            }
            ThrowWriteError(path, errno);
        }
        if (written == 0) ThrowWriteError(path, EIO);
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

constexpr std::string_view kTemporaryPrefix = ".kessarvine-";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr size_t kRandomSuffixLength = 10;

std::string RandomSuffix() {
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    // A forked child would otherwise pick the same names as its parent.
    thread_local pid_t seededFor = ::getpid();
    if (seededFor != ::getpid()) {
        seededFor = ::getpid();
        generator.seed(std::random_device{}());
    }
    std::string suffix(kRandomSuffixLength, 'x');
    for (char& c : suffix) c = kChars[generator() % (sizeof kChars - 1)];
    return suffix;
}

std::string TemporaryFileName(const std::string& random) {
    return std::string(kTemporaryPrefix) + random + std::string(kTemporarySuffix);
}

bool IsTemporaryFileName(std::string_view name) {
    if (name.size() != kTemporaryPrefix.size() + kRandomSuffixLength + kTemporarySuffix.size() ||
        !name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) {
        return false;
    }
    const std::string_view random = name.substr(kTemporaryPrefix.size(), kRandomSuffixLength);
    return std::all_of(random.begin(), random.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// A save killed between naming its temporary file and renaming it leaves the
// file behind. Every save holds the folder's lock while its temporary file
// has a name, so with the lock held any such file of ours is left over.
void RemoveStaleTemporaryFiles(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsTemporaryFileName(entry->d_name)) continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            info.st_uid == ::geteuid()) {
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        }
    }
    ::closedir(dir);
}

// The whole file; the caller holds the folder's lock.
std::string ReadWithoutLock(const std::string& path);

// Follows symbolic links to the file they name, which need not exist yet.
std::string ResolveLinks(const std::string& path) {
    std::string resolved = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(resolved.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return resolved;
        std::array<char, 4096> buffer{};
        const ssize_t length = ::readlink(resolved.c_str(), buffer.data(), buffer.size() - 1);
        if (length <= 0) return resolved;
        const std::string link(buffer.data(), static_cast<size_t>(length));
        resolved = link.starts_with('/') ? link : FolderOf(resolved) + "/" + link;
    }
    throw EFCreateError(CannotCreate(path, ELOOP));
}

// The new file keeps the owner and group of the file it replaces, as far as
// this process may give them; it is not worth failing a save over.
void KeepOwner(int fd, const std::string& target) {
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) return;
    if (::fchown(fd, info.st_uid, info.st_gid) != 0) {
        // Not the owner's: the group, then, if this process may give it.
        [[maybe_unused]] const int groupKept = ::fchown(fd, static_cast<uid_t>(-1), info.st_gid);
    }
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
        if (::fchmod(fd_.get(), 0600) != 0) ThrowWriteError(target, errno);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!name_.empty()) ::unlink(name_.c_str());
    }

    int fd() const { return fd_.get(); }

    // Has the disk start taking the bytes written so far, so that what the
    // save does next overlaps with the writing and Finish waits less. Only a
    // hint: where the file system has no use for it, Finish does it all.
    void StartWriteback() const { static_cast<void>(::sync_file_range(fd_.get(), 0, 0, SYNC_FILE_RANGE_WRITE)); }

    // Flushes and closes the file, and names it in the folder; errors name
    // shown. Rename then puts it in place.
    void Finish(const std::string& shown) {
        if (::fsync(fd_.get()) != 0) ThrowWriteError(shown, errno);
        if (name_.empty()) {
            // Give the unnamed file a name through its /proc entry.
            const std::string procPath = "/proc/self/fd/" + std::to_string(fd_.get());
            std::string name = NewName();
            if (::linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                throw EFCreateError(CannotCreate(shown, errno));
            }
            name_ = std::move(name);
        }
        if (fd_.close() != 0) ThrowWriteError(shown, errno);
    }

    void Rename(const std::string& target, const std::string& shown) {
        if (::rename(name_.c_str(), target.c_str()) != 0) {
            throw EFCreateError(CannotCreate(shown, errno));
        }
        name_.clear();
    }

private:
    std::string NewName() const { return folder_ + "/" + TemporaryFileName(RandomSuffix()); }

    std::string folder_;
    std::string name_;
    FileDescriptor fd_;
};

// A second name in FOLDER for an existing file, taken away again unless it
// is renamed into place.
class SecondName {
public:
    // Nothing where the file system has no hard links for it.
    static std::unique_ptr<SecondName> For(const std::string& file, const std::string& folder) {
        for (int attempt = 0; attempt < 8; ++attempt) {
            std::string name = folder + "/" + TemporaryFileName(RandomSuffix());
            if (::link(file.c_str(), name.c_str()) == 0) return std::unique_ptr<SecondName>(new SecondName(name));
            if (errno != EEXIST) return nullptr;
        }
        return nullptr;
    }
    SecondName(const SecondName&) = delete;
    SecondName& operator=(const SecondName&) = delete;
    ~SecondName() {
        if (!name_.empty()) ::unlink(name_.c_str());
    }

    void Rename(const std::string& target, const std::string& shown) {
        if (::rename(name_.c_str(), target.c_str()) != 0) throw EFCreateError(CannotCreate(shown, errno));
        name_.clear();
    }

private:
    explicit SecondName(std::string name) : name_(std::move(name)) {}
    std::string name_;
};

// The files a save's renames replace, held open so that the renames only
// take their names away. A file whose last name goes is freed inside the
// rename: a third of a millisecond for 150 kB, six for 16 MB (its blocks,
// journal entries and cached pages). Held here, that happens on another
// thread, and neither this save nor the next waits for it unless the next
// may need its space; a file under 64 kB is freed about as fast as a thread
// starts. Only on local file systems:
// over NFS, and in many FUSE file systems, a file open while it loses its
// last name is kept under a hidden name instead.
class ReplacedFiles {
public:
    static constexpr off_t kWorthReleasingApart = 64 << 10;

    explicit ReplacedFiles(int folder) : local_(OnLocalFileSystem(folder)) {}
    ReplacedFiles(const ReplacedFiles&) = delete;
    ReplacedFiles& operator=(const ReplacedFiles&) = delete;

    void Hold(const std::string& path) {
        if (!local_) return;
        FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
        struct stat info {};
        if (!fd.valid() || ::fstat(fd.get(), &info) != 0) return;
        // A file with another name left is not freed by the rename.
        if (S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_size >= kWorthReleasingApart) {
            try {
                held_.push_back(std::move(fd));
            } catch (const std::bad_alloc&) {
                // Not held: the rename frees it, as it would have anyway.
            }
        }
    }

    // Never fails: without a thread, the files are closed here, as they
    // would have been without being held.
    void ReleaseInBackground() noexcept {
        if (held_.empty()) return;
        bool counted = false;
        try {
            Pending().Add();
            counted = true;
            std::thread([files = std::move(held_)]() mutable {
                files.clear();
                Pending().Done();
            }).detach();
        } catch (const std::exception&) {
            if (counted) Pending().Done();
        }
        held_.clear();
    }

    // Waits until the files earlier saves let go of are freed. The closes
    // cannot hang on a local file system; the limit only keeps a stopped
    // thread from holding up a save, which then fails as it would have.
    static void WaitForEarlierReleases() { Pending().WaitForNone(std::chrono::seconds(5)); }

    // Waits for them first where the folder's disk may not hold a save of
    // bytes without their space: not only the writes can find the disk
    // full, but also making the temporary file, naming it, and giving the
    // old file its second name (whose failure makes a copy of it instead).
    static void WaitIfShortOfSpace(int folder, std::uint64_t bytes) {
        if (!Pending().Any()) return;
        constexpr std::uint64_t kSpareBytes = 1 << 20;
        constexpr std::uint64_t kSpareFiles = 16;
        struct statvfs info {};
        if (::fstatvfs(folder, &info) != 0 ||
            static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize < 2 * bytes + kSpareBytes ||
            static_cast<std::uint64_t>(info.f_favail) < kSpareFiles) {
            WaitForEarlierReleases();
        }
    }

private:
    class Count {
    public:
        void Add() {
            const std::lock_guard lock(mutex_);
            ++count_;
        }
        void Done() {
            const std::lock_guard lock(mutex_);
            if (--count_ == 0) none_.notify_all();
        }
        bool Any() {
            const std::lock_guard lock(mutex_);
            return count_ > 0;
        }
        void WaitForNone(std::chrono::seconds limit) {
            std::unique_lock lock(mutex_);
            none_.wait_for(lock, limit, [this] { return count_ == 0; });
        }

    private:
        std::mutex mutex_;
        std::condition_variable none_;
        int count_ = 0;
    };

    // Never destroyed: a release may still end while the process exits.
    static Count& Pending() {
        static Count& count = *new Count;
        return count;
    }

    static bool OnLocalFileSystem(int folder) {
        struct statfs info {};
        if (::fstatfs(folder, &info) != 0) return false;
        switch (static_cast<unsigned long>(info.f_type)) {
            case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 alike
            case XFS_SUPER_MAGIC:
            case BTRFS_SUPER_MAGIC:
            case F2FS_SUPER_MAGIC:
            case TMPFS_MAGIC:
                return true;
            default:
                return false;
        }
    }

    bool local_;
    std::vector<FileDescriptor> held_;
};

void WaitForEarlierReleases() { ReplacedFiles::WaitForEarlierReleases(); }

bool SameSize(const std::string& path, size_t size) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && static_cast<std::uint64_t>(info.st_size) == size;
}

}  // namespace

std::string SystemErrorDescription(int errorNumber) {
    std::array<char, 256> buffer{};
    std::string text = ::strerror_r(errorNumber, buffer.data(), buffer.size());
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
    return text;
}

bool PathExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool NameTaken(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

bool FileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string ReadFileContents(const std::string& path) {
    const FileDescriptor folderLock = OpenFolder(FolderOf(path));
    if (folderLock.valid() && !LockFolder(folderLock, LOCK_SH)) {
        throw EFOpenError("Cannot open file \"" + path + "\". " + FolderKeptLocked());
    }
    return ReadWithoutLock(path);
}

std::string PreviousGenerationPath(const std::string& path) { return path + ".previous"; }

namespace {

// Opens the file for reading and tells its size: only a regular file no
// larger than a read may be.
FileDescriptor OpenForReading(const std::string& path, size_t& size) {
    // Non-blocking, so that opening a FIFO does not wait for a writer; it is
    // refused below like every file that is not a regular one.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) throw EFOpenError(CannotOpen(path, errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw EFOpenError(CannotOpen(path, errno));
    if (S_ISDIR(info.st_mode)) throw EFOpenError(CannotOpen(path, EISDIR));
    if (!S_ISREG(info.st_mode)) throw EFOpenError("Cannot open file \"" + path + "\". Not a regular file");
    if (static_cast<std::uint64_t>(info.st_size) > kMaxReadBytes) throw EReadError(TooLarge(path));
    size = static_cast<size_t>(info.st_size);
    return fd;
}

// What one read gives, 0 at the end.
size_t ReadSome(int fd, char* into, size_t room) {
    for (;;) {
        const ssize_t got = ::read(fd, into, room);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno != EINTR) throw EReadError("Stream read error: " + SystemErrorDescription(errno));
    }
}

std::string ReadWithoutLock(const std::string& path) {
    size_t size = 0;
    const FileDescriptor fd = OpenForReading(path, size);
    return ReadAll(fd.get(), size, kMaxReadBytes, path);
}

// Whether the file holds exactly these bytes; compared as it is read, so
// that a large file is never held in memory a second time.
bool HoldsExactly(const std::string& path, std::string_view bytes) {
    size_t size = 0;
    const FileDescriptor fd = OpenForReading(path, size);
    if (size != bytes.size()) return false;
    std::array<char, 1 << 16> chunk{};
    for (size_t at = 0;;) {
        const size_t got = ReadSome(fd.get(), chunk.data(), chunk.size());
        if (got == 0) return at == bytes.size();
        if (std::string_view(chunk.data(), got) != bytes.substr(at, got)) return false;
        at += got;
    }
}

}  // namespace

std::string ReadAll(int fd, size_t sizeHint, size_t limit, const std::string& path) {
    std::string contents;
    try {
        // Read straight into place. The byte past the hint finds more than
        // was told (a file that grew, or one that tells no size, as in
        // /proc), for which the room then grows.
        contents.resize(std::min(sizeHint, limit) + 1);
        size_t got = 0;
        for (;;) {
            if (got == contents.size()) {
                if (got > limit) throw EReadError(TooLarge(path));
                contents.resize(std::min(std::max(2 * got, size_t{1} << 16), limit + 1));
            }
            const size_t piece = ReadSome(fd, contents.data() + got, contents.size() - got);
            if (piece == 0) break;
            got += piece;
        }
        if (got > limit) throw EReadError(TooLarge(path));
        contents.resize(got);
        // Room grown for a file that told too little is not kept.
        if (contents.capacity() - got > (size_t{1} << 16)) contents.shrink_to_fit();
    } catch (const std::bad_alloc&) {
        throw EReadError(TooLarge(path));
    }
    return contents;
}

void ReplaceFileContents(const std::string& path, std::string_view bytes) { ReplaceFilesContents({{path, bytes}}); }

void ReplaceFilesContents(const std::vector<FileReplacement>& files) {
    if (files.empty()) return;
    // A cookie file that is a link is saved to where it points, and the
    // link stays a link.
    std::vector<std::string> targets;
    // Only a file is replaced: a link to a device or a folder does not make
    // a save put a file in its place.
    const auto refuseAnythingButAFile = [](const std::string& target, const std::string& shown) {
        struct stat info {};
        if (::lstat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
            if (S_ISDIR(info.st_mode)) throw EFCreateError(CannotCreate(shown, EISDIR));
            throw EFCreateError("Cannot create file \"" + shown + "\". Not a regular file");
        }
    };
    for (const auto& file : files) {
        targets.push_back(ResolveLinks(file.path));
        refuseAnythingButAFile(targets.back(), file.path);
        if (file.keepPrevious) {
            const std::string kept = PreviousGenerationPath(file.path);
            refuseAnythingButAFile(ResolveLinks(kept), kept);
        }
    }
    const std::string folder = FolderOf(targets.front());
    const FileDescriptor folderLock = OpenFolder(folder);
    if (!folderLock.valid()) throw EFCreateError(CannotCreate(files.front().path, errno));
    if (!LockFolder(folderLock, LOCK_EX))
        throw EFCreateError("Cannot create file \"" + files.front().path + "\". " + FolderKeptLocked());
    RemoveStaleTemporaryFiles(folder);
    std::uint64_t bytesToWrite = 0;
    for (const auto& file : files) bytesToWrite += file.bytes.size();
    ReplacedFiles::WaitIfShortOfSpace(folderLock.get(), bytesToWrite);

    // Every file is written and flushed before any is renamed into place: a
    // full disk leaves them all as they were. The previous generations go
    // first, so that a new file never stands without the old one kept.
    struct Written {
        std::unique_ptr<TemporaryFile> file;
        std::string target;
        std::string shown;
        std::unique_ptr<SecondName> link;  // instead of file: the old file under a second name

        void Rename() {
            if (link) {
                link->Rename(target, shown);
            } else {
                file->Rename(target, shown);
            }
        }
    };
    std::vector<Written> previous;
    std::vector<Written> current;
    // Written, and on its way to the disk; Finish waits for it.
    const auto startWrite = [](const std::string& target, const std::string& shown, std::string_view bytes) {
        Written written{std::make_unique<TemporaryFile>(FolderOf(target), shown), target, shown, nullptr};
        KeepOwner(written.file->fd(), target);
        WriteAll(written.file->fd(), bytes, shown);
        written.file->StartWriteback();
        return written;
    };
    for (size_t i = 0; i < files.size(); ++i) {
        // The old file is looked at while the new one goes to the disk.
        Written next = startWrite(targets[i], files[i].path, files[i].bytes);
        // The same bytes again keep the generation before them: a second
        // save of the same cookies must not push out the file a slip lost.
        if (files[i].keepPrevious && FileExists(targets[i]) &&
            (!SameSize(targets[i], files[i].bytes.size()) || !HoldsExactly(targets[i], files[i].bytes))) {
            const std::string kept = ResolveLinks(PreviousGenerationPath(files[i].path));
            // The old file itself becomes the previous generation under a
            // second name: no byte is copied, and they are on the disk since
            // it was saved. Where that cannot be, its bytes are copied.
            if (auto link = SecondName::For(targets[i], FolderOf(kept))) {
                previous.push_back({nullptr, kept, files[i].path, std::move(link)});
            } else {
                // A failure here is the save's: it names the file saved.
                Written copy = startWrite(kept, files[i].path, ReadWithoutLock(targets[i]));
                copy.file->Finish(files[i].path);
                previous.push_back(std::move(copy));
            }
        }
        next.file->Finish(files[i].path);
        current.push_back(std::move(next));
    }
    ReplacedFiles replaced(folderLock.get());
    for (const auto& written : previous) replaced.Hold(written.target);
    for (const auto& written : current) replaced.Hold(written.target);
    for (auto& written : previous) written.Rename();
    for (auto& written : current) written.Rename();
    // Make the renames themselves durable; the data is already on the disk,
    // so a failure here cannot lose a file and is not worth failing the save.
    ::fsync(folderLock.get());
    replaced.ReleaseInBackground();
}

void DeleteFileIfExists(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        throw EFDeleteError("Cannot delete file \"" + path + "\". " + SystemErrorDescription(errno));
    }
}

void MakeFolders(const std::string& folder) {
    if (folder.empty()) return;
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return;
    const std::string parent = FolderOf(folder);
    if (parent != folder) MakeFolders(parent);
    if (::mkdir(folder.c_str(), 0700) == 0) {
        // The umask may have taken more than the group's and others' rights.
        ::chmod(folder.c_str(), 0700);
    } else if (errno != EEXIST) {
        throw EFCreateError("Cannot create folder \"" + folder + "\". " + SystemErrorDescription(errno));
    }
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string FileBeside(const std::string& path, const std::string& name) {
    return path.substr(0, path.find_last_of('/') + 1) + name;
}

std::string ExecutablePath() {
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) {
        throw Exception("Cannot find the program's folder: " + SystemErrorDescription(errno));
    }
    return std::string(buffer.data(), static_cast<size_t>(length));
}

std::string ExecutableDirectory() { return FileBeside(ExecutablePath(), ""); }
