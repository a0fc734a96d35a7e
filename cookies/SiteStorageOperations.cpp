#include "cookies/SiteStorageOperations.h"

#include "cookies/SiteStorageFile.h"
#include "platform/runtime/Files.h"

namespace {

[[noreturn]] void RaiseFailures(const char* what, const std::vector<std::string>& failures) {
    std::string message = std::string("The site storage of these origins could not be ") + what + ":";
    for (const auto& failure : failures) message += "\n" + failure;
    throw Exception(message);
}

}  // namespace

void SaveSiteStorage(const std::string& cookieFilePath, ISiteStorage& browser, TAppendLine appendLine) {
    browser.ReadSiteStorage([path = SiteStorageFilePath(cookieFilePath),
                             appendLine = std::move(appendLine)](const TWebBrowserSiteStorage& storage) {
        if (!storage.Failures.empty()) RaiseFailures("read; the storage file was left as it was", storage.Failures);
        if (storage.Origins.empty()) return;
        WriteSiteStorageFile(path, storage.Origins);
        appendLine(SiteStorageSavedLine(storage.Origins.size(), storage.Skipped));
    });
}

void LoadSiteStorage(const std::string& cookieFilePath, ISiteStorage& browser, TAppendLine appendLine) {
    const std::string path = SiteStorageFilePath(cookieFilePath);
    if (!PathExists(path)) return;
    // Gone by the time it is read: nothing to restore.
    const auto read = [path] { return ReadSiteStorageFile(path).value_or(std::vector<TWebBrowserOriginStorage>{}); };
    browser.RestoreSiteStorage(read, [appendLine = std::move(appendLine)](const TWebBrowserSiteStorage& storage) {
        appendLine(SiteStorageLoadedLine(storage.Origins.size(), storage.Skipped));
        if (!storage.Failures.empty()) RaiseFailures("loaded", storage.Failures);
    });
}

void DeleteSiteStorage(const std::string& cookieFilePath, ISiteStorage& browser) {
    browser.ClearSiteStorage();
    DeleteFileIfExists(SiteStorageFilePath(cookieFilePath));
}
