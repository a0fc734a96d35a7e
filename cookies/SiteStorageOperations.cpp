#include "cookies/SiteStorageOperations.h"

#include <memory>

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
    // Gone by the time it is read: nothing to restore, and nothing is said.
    // The answer comes after the read has ended.
    auto gone = std::make_shared<bool>(false);
    const auto read = [path, gone] {
        auto origins = ReadSiteStorageFile(path);
        *gone = !origins;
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
}
