#include "cookies/SavedFiles.h"

#include <algorithm>

#include "cookies/CookieFile.h"
#include "cookies/SiteStorageFile.h"
#include "platform/runtime/Errors.h"

namespace {

bool Failed(const std::vector<TWebBrowserOriginFailure>& failures, const std::string& origin) {
    return std::any_of(failures.begin(), failures.end(),
                       [&](const TWebBrowserOriginFailure& failure) { return failure.Origin == origin; });
}

}  // namespace

std::string OriginFailuresMessage(const std::string& what, const std::vector<TWebBrowserOriginFailure>& failures) {
    std::string message = "The site storage of these origins could not be " + what + ":";
    for (const auto& failure : failures) message += "\n" + failure.Origin + ": " + failure.Reason;
    return message;
}

TSaveOutcome WriteSaveFiles(const std::string& cookieFilePath, const std::vector<TWebBrowserCookie>& cookies,
                            const TFormatSettings& settings, const TWebBrowserSiteStorage& storage, size_t largest) {
    TSaveOutcome outcome;
    const std::string storagePath = SiteStorageFilePath(cookieFilePath);
    // What an origin's pages stored is theirs to get wrong: an origin whose
    // storage the file cannot hold fails alone, as one the browser could
    // not read does.
    std::vector<std::string> entries;
    std::vector<TWebBrowserOriginFailure> failures = storage.Failures;
    for (const auto& origin : storage.Origins) {
        try {
            entries.push_back(EncodeOriginEntry(origin, origin.Origin));
        } catch (const ESiteStorageError& error) {
            failures.push_back({origin.Origin, "what it holds cannot be kept: " + error.Message});
        }
    }
    std::string storageText;
    if (!entries.empty()) {
        try {
            if (!failures.empty()) {
                // The earlier file's entries were checked as it was read.
                const auto earlier = ReadSiteStorageFile(storagePath);
                for (const auto& entry : earlier.value_or(std::vector<TWebBrowserOriginStorage>{})) {
                    if (Failed(failures, entry.Origin)) entries.push_back(entry.State);
                }
            }
            storageText = SiteStorageText(entries);
            CheckSiteStorageSize(storagePath, storageText, largest);
        } catch (const Exception& error) {
            // The storage file stays as it was; the cookies are still saved.
            storageText.clear();
            if (!failures.empty()) {
                outcome.problem = ThenOnANewLine(
                    error.Message, OriginFailuresMessage("read, and the storage file was left as it was", failures));
            } else if (cookies.empty()) {
                throw;
            } else {
                outcome.problem = ThenOnANewLine(
                    error.Message, "The cookies were saved; the site storage file keeps what an earlier save wrote");
            }
        }
    }
    const std::string cookieBytes = cookies.empty() ? "" : EncodeCookieFile(cookies, settings);
    std::vector<FileReplacement> files;
    if (!cookieBytes.empty()) files.push_back({cookieFilePath, cookieBytes, true});
    if (!storageText.empty()) files.push_back({storagePath, storageText, true});
    if (!files.empty()) {
        // The installed program's files live in a data folder that the
        // first save may have to make.
        MakeFolders(FolderOf(cookieFilePath));
        try {
            ReplaceFilesContents(files);
        } catch (const Exception& error) {
            // A failure of the storage file's own (a folder in its place, a
            // previous generation that is no file) still lets the cookies be
            // saved: the messages name the file they concern.
            if (files.size() < 2 || error.Message.find("\"" + storagePath) == std::string::npos) throw;
            ReplaceFilesContents({files.front()});
            storageText.clear();
            outcome.problem = ThenOnANewLine(
                error.Message, "The cookies were saved; the site storage file keeps what an earlier save wrote");
        }
    }
    if (!storageText.empty()) outcome.savedLine = SiteStorageSavedLine(entries.size(), storage.Skipped);
    if (outcome.problem.empty() && !failures.empty()) {
        outcome.problem = OriginFailuresMessage("read; the storage file keeps what it held for them", failures);
    }
    return outcome;
}

void DeleteSavedFiles(const std::string& cookieFilePath) {
    const std::string storagePath = SiteStorageFilePath(cookieFilePath);
    // Whoever deletes means it: no earlier login stays behind either.
    for (const std::string& path :
         {cookieFilePath, PreviousGenerationPath(cookieFilePath), storagePath, PreviousGenerationPath(storagePath)}) {
        DeleteFileIfExists(path);
    }
}
