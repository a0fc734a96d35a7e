#pragma once
// The site storage file, kessarvine-storage.json beside the cookie file: the
// "origins" list of a storage state, {"origins": [{"origin", "localStorage",
// "indexedDB"}]}, as browser automation tools write and read it. Saved
// atomically and readable by its owner only, as the cookie file is.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/component/WebBrowserSiteStorage.h"
#include "platform/runtime/Errors.h"
#include "platform/runtime/Files.h"

inline constexpr std::string_view kSiteStorageFileName = "kessarvine-storage.json";

// A storage file that cannot be read as one: the message names the place
// (a line and column, or the entry) and what is wrong there.
class ESiteStorageError : public Exception {
    using Exception::Exception;
};

// The storage file that belongs to the cookie file at cookieFilePath.
std::string SiteStorageFilePath(const std::string& cookieFilePath);

// The file's text for the origins, in their order. Raises ESiteStorageError
// when an origin's state is not an object of the format.
std::string EncodeSiteStorage(const std::vector<TWebBrowserOriginStorage>& origins);

// The origins of a storage state's text; other members (such as "cookies")
// are left alone. Raises ESiteStorageError for text that is not JSON or
// an "origins" list of the format.
std::vector<TWebBrowserOriginStorage> DecodeSiteStorage(std::string_view text);

// Checks one origin's entry, as decoding does, and that its "origin" is
// origin.Origin; raises ESiteStorageError naming the entry as where.
void CheckOriginStorage(const TWebBrowserOriginStorage& origin, const std::string& where);
// The same check, giving the entry as the file holds it.
std::string EncodeOriginEntry(const TWebBrowserOriginStorage& origin, const std::string& where);

// The file's text from entries as EncodeOriginEntry gives them, in order.
std::string SiteStorageText(const std::vector<std::string>& entries);

// Raises ESiteStorageError when the text is larger than largest (what
// reading accepts): such a file is not written over one that can be read.
void CheckSiteStorageSize(const std::string& path, const std::string& text, size_t largest = kMaxReadBytes);

// Replaces the file with the origins (keeping the one it replaces as its
// previous generation when keepPrevious), and the files alongside with their
// bytes under the same hold of the folder's lock; a storage file larger than
// largest (what reading accepts) is not written, nor are the others, and
// raises ESiteStorageError.
void WriteSiteStorageFile(const std::string& path, const std::vector<TWebBrowserOriginStorage>& origins,
                          const std::vector<FileReplacement>& alongside = {}, bool keepPrevious = false,
                          size_t largest = kMaxReadBytes);

// The origins in the file, or nothing when there is no file. A damaged file
// raises ESiteStorageError naming the file and the place.
std::optional<std::vector<TWebBrowserOriginStorage>> ReadSiteStorageFile(const std::string& path);

// The activity log's lines for a save and a load of K origins, telling how
// many values were skipped (they cannot be carried) when any were.
std::string SiteStorageSavedLine(size_t origins, size_t skipped);
std::string SiteStorageLoadedLine(size_t origins, size_t skipped);
