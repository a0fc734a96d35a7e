#include "cookies/SiteStorageOperations.h"

#include <algorithm>
#include <memory>

#include "cookies/SiteStorageFile.h"
#include "platform/runtime/Files.h"

namespace {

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
    for (auto& entry : ReadSiteStorageFile(path).value_or(std::vector<TWebBrowserOriginStorage>{})) {
        const bool failed = std::any_of(failures.begin(), failures.end(),
                                        [&](const TWebBrowserOriginFailure& f) { return f.Origin == entry.Origin; });
        if (failed) kept.push_back(std::move(entry));
    }
    return kept;
}

}  // namespace

void SaveSiteStorage(const std::string& cookieFilePath, ISiteStorage& browser, TAppendLine appendLine) {
    browser.ReadSiteStorage([path = SiteStorageFilePath(cookieFilePath),
                             appendLine = std::move(appendLine)](const TWebBrowserSiteStorage& storage) {
        std::vector<TWebBrowserOriginStorage> origins = storage.Origins;
        if (!origins.empty() && !storage.Failures.empty()) {
            std::vector<TWebBrowserOriginStorage> kept;
            try {
                kept = EarlierEntries(path, storage.Failures);
            } catch (const Exception& error) {
                const bool stop = !error.Message.empty() && error.Message.back() == '.';
                RaiseFailures("read, and the storage file was left as it was", storage.Failures,
                              error.Message + (stop ? "\n" : ".\n"));
            }
            origins.insert(origins.end(), kept.begin(), kept.end());
        }
        if (!origins.empty()) {
            WriteSiteStorageFile(path, origins);
            appendLine(SiteStorageSavedLine(origins.size(), storage.Skipped));
        }
        if (!storage.Failures.empty()) {
            RaiseFailures("read; the storage file keeps what it held for them", storage.Failures);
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
