#pragma once
// Whole-file reading and replacing, file existence and deletion, and the
// executable's folder. Failures raise the stream errors of Errors.h with the
// system's description of the cause.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The most ReadFileContents reads: no cookie file comes near it, and a
// larger one is a mistake better refused than held in memory.
inline constexpr std::uint64_t kMaxReadBytes = 256ull << 20;

// True when anything exists at path, following links.
bool PathExists(const std::string& path);

// True when the name is taken in its folder: by anything, a symbolic link
// that points nowhere included.
bool NameTaken(const std::string& path);

// True when a regular file (or a link to one) exists at path.
bool FileExists(const std::string& path);

// The longest a read or a save waits for another program's lock on the
// folder: a save of the largest file the program reads holds it under a
// second here (256 MiB written and flushed: 0.7 s), on a slow disk a few.
inline constexpr std::chrono::seconds kFolderLockLimit{10};

// Reads the whole file while holding a shared lock on its folder, so that a
// concurrent ReplaceFileContents of the same folder cannot interleave.
// Raises EFOpenError ("Cannot open file "%s". %s"), also for anything that is
// not a regular file or a folder locked past kFolderLockLimit, or EReadError,
// also for a file over kMaxReadBytes.
std::string ReadFileContents(const std::string& path);

// Reads from fd to its end: sizeHint bytes are expected (a file's size, or
// 0 where it tells none), and more than limit raise EReadError for the file
// at path, as a file over kMaxReadBytes does.
std::string ReadAll(int fd, size_t sizeHint, size_t limit, const std::string& path);

// Replaces the file with bytes, all or nothing: the bytes go to a temporary
// file in the same folder, which is flushed to the disk and then renamed over
// the old file. On any failure the old file is left exactly as it was and no
// temporary file remains. The new file is readable and writable by its owner
// only and keeps the old file's owner and group where the process may give
// them. A path that is a symbolic link replaces the file it points to;
// anything there but a regular file is refused (EFCreateError). Named
// temporary files that an earlier, killed save left behind are removed.
// Raises EFCreateError ("Cannot create file "%s". %s"), also for a folder
// locked past kFolderLockLimit, or EWriteError ("Stream write error: %s").
void ReplaceFileContents(const std::string& path, std::string_view bytes);

// One file's path and its new bytes; keepPrevious keeps the file it
// replaces as its previous generation (PreviousGenerationPath).
struct FileReplacement {
    std::string path;
    std::string_view bytes;
    bool keepPrevious = false;
};

// Where the file at path keeps its previous generation: beside it, with
// ".previous" added to its name.
std::string PreviousGenerationPath(const std::string& path);

// Replaces each file as ReplaceFileContents does, all under one hold of
// their folder's lock (they share a folder, the first's), so that another
// program's save of the same files cannot interleave with this one: every
// file is written and flushed before the first is renamed into place. A
// failure before the renames leaves every file as it was. A file kept as a
// previous generation is copied there (0600, written the same way) before
// the new one takes its place; a missing one leaves the previous as it was.
void ReplaceFilesContents(const std::vector<FileReplacement>& files);

// Deletes the file. A file that does not exist is not an error; any other
// failure raises EFDeleteError.
void DeleteFileIfExists(const std::string& path);

// Creates the folder and every missing folder above it, each readable by its
// owner only (0700), as the folders of a user's private data should be.
// Folders that exist are left as they are. Raises EFCreateError ("Cannot
// create folder "%s". %s").
void MakeFolders(const std::string& folder);

// The folder a path names its file in: "." when it names no folder, "/" for
// a file at the root ("a/b.cfg" -> "a", "b.cfg" -> ".", "/b" -> "/").
std::string FolderOf(const std::string& path);

// The file called name in the same folder as path, as relative or absolute
// as path is ("a/b.cfg", "c" -> "a/c"; "b.cfg", "c" -> "c").
std::string FileBeside(const std::string& path, const std::string& name);

// The running executable's full path, and its folder ending in '/'.
std::string ExecutablePath();
std::string ExecutableDirectory();

// The system's description of an errno value, without trailing blanks and
// full stops.
std::string SystemErrorDescription(int errorNumber);
