/*
 * Saving and loading derive the storage file's path from the cookie file's path and give the
 * browser a callback that finishes the work when its answer comes. A save sorts the answered
 * origins into those the file can take and those that failed, adds earlier entries for the failed
 * ones, writes, logs, and then raises for the failures. A load passes a reader and an answer that
 * share one flag. Deleting clears the browser first, then removes the files.
 */
#include "cookies/SiteStorageOperations.h"

#include <algorithm>
#include <memory>

#include "cookies/SiteStorageFile.h"
#include "platform/runtime/Files.h"

namespace {

// The text in what completes "could not be ...", so "loaded" gives "could not be loaded:" and then
// one line per origin. The text in before is put in front unchanged, so it must bring its own line
// break.
[[noreturn]] void RaiseFailures(const std::string& what, const std::vector<TWebBrowserOriginFailure>& failures,
                                const std::string& before = "") {
    std::string message = before + "The site storage of these origins could not be " + what + ":";
    for (const auto& failure : failures) message += "\n" + failure.Origin + ": " + failure.Reason;
    throw Exception(message);
}

// What the storage file at path holds for the origins that failed.
std::vector<TWebBrowserOriginStorage> EarlierEntries(const std::string& path,
                                                     const std::vector<TWebBrowserOriginFailure>& failures) {
    std::vector<TWebBrowserOriginStorage> kept;
    // No file counts as no earlier entries, while an exception from the read goes on to the
    // caller. value_or returns a separate list, so its entries can be moved out.
    for (auto& entry : ReadSiteStorageFile(path).value_or(std::vector<TWebBrowserOriginStorage>{})) {
        const bool failed = std::any_of(failures.begin(), failures.end(),
                                        [&](const TWebBrowserOriginFailure& f) { return f.Origin == entry.Origin; });
        if (failed) kept.push_back(std::move(entry));
    }
    return kept;
}

}  // namespace

void SaveSiteStorage(const std::string& cookieFilePath, ISiteStorage& browser, TAppendLine appendLine,
                     std::string cookieFileBytes, std::function<bool()> stillWanted) {
    // Everything is captured by value because the answer may run after this function has returned.
    browser.ReadSiteStorage([cookieFilePath, path = SiteStorageFilePath(cookieFilePath),
                             appendLine = std::move(appendLine), cookieFileBytes = std::move(cookieFileBytes),
                             stillWanted = std::move(stillWanted)](const TWebBrowserSiteStorage& storage) {
        if (stillWanted && !stillWanted()) return;
        // What an origin's pages stored is theirs to get wrong: an origin
        // whose storage the file cannot hold fails alone, as one the browser
        // could not read does.
        std::vector<TWebBrowserOriginStorage> origins;
        std::vector<TWebBrowserOriginFailure> failures = storage.Failures;
        for (const auto& origin : storage.Origins) {
            try {
                CheckOriginStorage(origin, origin.Origin);
                origins.push_back(origin);
            } catch (const ESiteStorageError& error) {
                failures.push_back({origin.Origin, "what it holds cannot be kept: " + error.Message});
            }
        }
        // With no origin to write, the file is not rewritten, so there is nothing to carry over.
        // With A read and B failed, the new file gets A's new entry and B's earlier one, if it had
        // one.
        if (!origins.empty() && !failures.empty()) {
            std::vector<TWebBrowserOriginStorage> kept;
            try {
                kept = EarlierEntries(path, failures);
            } catch (const Exception& error) {
                const bool stop = !error.Message.empty() && error.Message.back() == '.';
                // This never returns, so a file whose entries could not be read is not overwritten
                // without them.
                RaiseFailures("read, and the storage file was left as it was", failures,
                              error.Message + (stop ? "\n" : ".\n"));
            }
            origins.insert(origins.end(), kept.begin(), kept.end());
        }
        if (!origins.empty()) {
            std::vector<FileReplacement> alongside;
            if (!cookieFileBytes.empty()) alongside.push_back({cookieFilePath, cookieFileBytes});
            try {
                WriteSiteStorageFile(path, origins, alongside, true);
            } catch (const Exception& error) {
                // Without cookie bytes nothing can be said about the cookies, so the exception
                // goes on unchanged.
                if (cookieFileBytes.empty()) throw;
                const bool stop = !error.Message.empty() && error.Message.back() == '.';
                throw Exception(error.Message + (stop ? "\n" : ".\n") +
                                "The cookies were saved; the site storage file keeps what an earlier save wrote");
            }
            // The count includes carried-over entries: two origins read and one kept are logged as
            // three.
            appendLine(SiteStorageSavedLine(origins.size(), storage.Skipped));
        }
        if (!failures.empty()) {
            RaiseFailures("read; the storage file keeps what it held for them", failures);
        }
    });
}

void LoadSiteStorage(const std::string& cookieFilePath, ISiteStorage& browser, TAppendLine appendLine) {
    const std::string path = SiteStorageFilePath(cookieFilePath);
    if (!PathExists(path)) return;
    // Gone by the time it is read: nothing to restore, and nothing is said.
    // The answer comes after the read has ended.
    auto gone = std::make_shared<bool>(false);
    const auto read = [path, gone] {
        auto origins = ReadSiteStorageFile(path);
        *gone = !origins;
        // The browser gets an empty list for a missing file; only the flag tells that apart from a
        // file without origins, which is still logged.
        return origins.value_or(std::vector<TWebBrowserOriginStorage>{});
    };
    browser.RestoreSiteStorage(read, [gone, appendLine = std::move(appendLine)](const TWebBrowserSiteStorage& storage) {
        if (*gone) return;
        appendLine(SiteStorageLoadedLine(storage.Origins.size(), storage.Skipped));
        if (!storage.Failures.empty()) RaiseFailures("loaded", storage.Failures);
    });
}

void DeleteSiteStorage(const std::string& cookieFilePath, ISiteStorage& browser) {
    browser.ClearSiteStorage();
    DeleteFileIfExists(SiteStorageFilePath(cookieFilePath));
    DeleteFileIfExists(PreviousGenerationPath(SiteStorageFilePath(cookieFilePath)));
}
