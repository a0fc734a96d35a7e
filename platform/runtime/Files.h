#pragma once
// Whole-file reading and replacing, file existence and deletion, and the
// executable's folder. Failures raise the stream errors of Errors.h with the
// system's description of the cause.
#include <string>
#include <string_view>

// True when a regular file (or a link to one) exists at path.
bool FileExists(const std::string& path);

// Reads the whole file while holding a shared lock on its folder, so that a
// concurrent ReplaceFileContents of the same folder cannot interleave.
// Raises EFOpenError ("Cannot open file "%s". %s") or EReadError.
std::string ReadFileContents(const std::string& path);

// Replaces the file with bytes, all or nothing: the bytes go to a temporary
// file in the same folder, which is flushed to the disk and then renamed over
// the old file. On any failure the old file is left exactly as it was and no
// temporary file remains. The new file is readable and writable by its owner
// only. Raises EFCreateError ("Cannot create file "%s". %s") or EWriteError
// ("Stream write error: %s").
void ReplaceFileContents(const std::string& path, std::string_view bytes);

// Deletes the file. A file that does not exist is not an error; any other
// failure raises EFDeleteError.
void DeleteFileIfExists(const std::string& path);

// The running executable's full path, and its folder ending in '/'.
std::string ExecutablePath();
std::string ExecutableDirectory();

// The system's description of an errno value, without trailing blanks and
// full stops.
std::string SystemErrorDescription(int errorNumber);
