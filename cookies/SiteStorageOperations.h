#pragma once
// Saving, loading and deleting the browser's site storage beside the cookie
// file, as Save, Load and Delete Cookies do with the cookies. The browser
// answers later; the answers write the file and the activity log.
#include <functional>
#include <string>
#include <vector>

#include "platform/component/WebBrowserSiteStorage.h"

// What the operations need of the browser.
class ISiteStorage {
public:
    using Answer = TWebBrowserSiteStorageAnswer;
    virtual ~ISiteStorage() = default;
    virtual void ReadSiteStorage(Answer answer) = 0;
    // read may run away from the main loop: what it raises reaches no answer.
    virtual void RestoreSiteStorage(TWebBrowserReadOrigins read, Answer answer) = 0;
    virtual void ClearSiteStorage() = 0;
};

using TAppendLine = std::function<void(const std::string& line)>;

// Reads the browser's site storage; the answer replaces the storage file and
// logs "Site storage saved (K origins)". An answer with no origin leaves an
// earlier file alone and says nothing (as an empty cookie list does). For an
// origin the browser could not read, the new file keeps what the earlier one
// held, and the answer raises, naming each such origin and why; when the
// earlier file cannot be read for them, it is left as it was.
//
// The cookie file this Save wrote (its bytes, when it wrote one) is written
// again with the storage file, under one hold of the folder's lock, so that
// another program saving into the same folder meanwhile cannot leave one
// file from its save and the other from this one. When the storage file
// cannot be written, the box says that the cookies were saved without it.
// stillWanted, when given, is asked as the answer comes: false (the files
// were deleted since) writes nothing.
void SaveSiteStorage(const std::string& cookieFilePath, ISiteStorage& browser, TAppendLine appendLine,
                     std::string cookieFileBytes = "", std::function<bool()> stillWanted = nullptr);

// Restores the storage file into the browser; the answer logs "Site storage
// loaded (K origins)" and raises for origins that could not be written. No
// file: nothing happens. The browser reads the file itself, away from the
// main loop: a damaged one raises ESiteStorageError there, nothing of it
// reaches the browser, and it stays as it is.
void LoadSiteStorage(const std::string& cookieFilePath, ISiteStorage& browser, TAppendLine appendLine);

// Clears the browser's site storage and deletes the file.
void DeleteSiteStorage(const std::string& cookieFilePath, ISiteStorage& browser);
