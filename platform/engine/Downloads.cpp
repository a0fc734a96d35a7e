#include "platform/engine/Downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/runtime/DownloadNames.h"
#include "platform/runtime/Errors.h"
#include "platform/runtime/Files.h"
#include "platform/ui/Application.h"

namespace {

// Runs an event handler (application code) without letting its errors
// unwind through the engine's C frames.
template <typename Handler, typename... Args>
void Raise(const Handler& handler, const Args&... args) {
    try {
        if (handler) handler(args...);
    } catch (...) {
        HandleException(std::current_exception());
    }
}

}  // namespace

Downloads::Downloads(WebKitNetworkSession* session, Events events, std::function<std::string()> folder)
    : session_(GRef<WebKitNetworkSession>::Retain(session)), events_(std::move(events)), folder_(std::move(folder)) {
    g_signal_connect(session, "download-started", G_CALLBACK(&Downloads::Started), this);
}

Downloads::~Downloads() {
    g_signal_handlers_disconnect_by_data(session_.get(), this);
    // Downloads still running end with the browser; their partial files go.
    for (auto& [download, active] : active_) {
        g_signal_handlers_disconnect_by_data(download, this);
        webkit_download_cancel(download);
        if (!active.path.empty()) ::unlink(active.path.c_str());
    }
}

std::string Downloads::Folder() const {
    std::string folder = folder_ ? folder_() : "";
    if (folder.empty()) {
        const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
        folder = downloads != nullptr ? downloads : g_get_home_dir();
    }
    return folder;
}

void Downloads::Started(WebKitNetworkSession*, WebKitDownload* download, gpointer self) {
    auto* downloads = static_cast<Downloads*>(self);
    downloads->active_[download] = {GRef<WebKitDownload>::Retain(download), {}, false};
    g_signal_connect(download, "decide-destination", G_CALLBACK(&Downloads::DecideDestination), self);
    g_signal_connect(download, "failed", G_CALLBACK(&Downloads::Failed), self);
    g_signal_connect(download, "finished", G_CALLBACK(&Downloads::Finished), self);
}

gboolean Downloads::DecideDestination(WebKitDownload* download, gchar* suggested, gpointer self) {
    auto* downloads = static_cast<Downloads*>(self);
    const std::string folder = downloads->Folder();
    // The name is taken by creating the file, so that nothing can appear
    // under it between choosing and writing; the engine then writes over this
    // empty file of ours and nothing else.
    std::string path;
    std::string name = SafeDownloadName(suggested != nullptr ? suggested : "");
    for (int attempt = 0; attempt < 100; ++attempt) {
        name =
            FreeDownloadName(name, [&](const std::string& candidate) { return PathExists(folder + "/" + candidate); });
        const std::string candidate = folder + "/" + name;
        const int fd = ::open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            ::close(fd);
            path = candidate;
            break;
        }
        if (errno != EEXIST) {
            const std::string reason = SystemErrorDescription(errno);
            Raise(downloads->events_.failed, candidate, reason);
            webkit_download_cancel(download);
            return TRUE;
        }
    }
    if (path.empty()) {
        Raise(downloads->events_.failed, folder + "/" + name, std::string("no free name for the file"));
        webkit_download_cancel(download);
        return TRUE;
    }
    downloads->active_[download].path = path;
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, path.c_str());
    Raise(downloads->events_.started, path);
    return TRUE;
}

void Downloads::Failed(WebKitDownload* download, GError* error, gpointer self) {
    auto* downloads = static_cast<Downloads*>(self);
    const auto found = downloads->active_.find(download);
    if (found == downloads->active_.end()) return;
    found->second.failed = true;
    const std::string& path = found->second.path;
    if (path.empty()) return;
    // What was written so far is ours and of no use.
    ::unlink(path.c_str());
    Raise(downloads->events_.failed, path, std::string(error != nullptr ? error->message : "unknown error"));
}

void Downloads::Finished(WebKitDownload* download, gpointer self) {
    auto* downloads = static_cast<Downloads*>(self);
    const auto found = downloads->active_.find(download);
    if (found == downloads->active_.end()) return;
    const Active active = found->second;
    downloads->active_.erase(found);
    g_signal_handlers_disconnect_by_data(download, self);
    if (!active.failed && !active.path.empty()) Raise(downloads->events_.finished, active.path);
}
