#pragma once
// The files a Save writes and a Delete removes: the cookie file and the site
// storage file beside it, each with its previous generation. Plain file
// work, run away from the main loop.
#include <string>
#include <vector>

#include "platform/component/WebBrowserCookie.h"
#include "platform/component/WebBrowserSiteStorage.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/FormatSettings.h"

// What came of a Save, for the window to tell.
struct TSaveOutcome {
    // The log's line for a storage file written; empty when none was.
    std::string savedLine;
    // What a box tells: origins that could not be read or kept, and what the
    // files keep for them; empty when nothing went wrong.
    std::string problem;
};

// Writes what the browser answered a Save, both files under one hold of
// their folder's lock, so that another program saving into the same folder
// meanwhile cannot leave one file from its save and the other from this
// one; each keeps the file it replaces as its previous generation, and the
// folder is made (0700) when it is missing.
// - The cookie file from the cookies; none leave an earlier file alone.
// - The storage file from the origins, each checked and encoded once; none
//   leave an earlier file alone. An origin the browser could not read, or
//   whose storage the file cannot hold, keeps what the earlier file held
//   for it, and the outcome's problem names each with the reason; when the
//   earlier file cannot be read for them, or the new one would be larger
//   than largest, the storage file is left as it was and the cookie file
//   is written alone.
// A file error raises, and then neither file changed.
TSaveOutcome WriteSaveFiles(const std::string& cookieFilePath, const std::vector<TWebBrowserCookie>& cookies,
                            const TFormatSettings& settings, const TWebBrowserSiteStorage& storage,
                            size_t largest = kMaxReadBytes);

// The message for origins whose storage could not be what (read, loaded…),
// each with its reason.
std::string OriginFailuresMessage(const std::string& what, const std::vector<TWebBrowserOriginFailure>& failures);

// Deletes both files and their previous generations; files that are not
// there are no error.
void DeleteSavedFiles(const std::string& cookieFilePath);
