#include "platform/engine/Downloads.h"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <cerrno>

#include "platform/runtime/DownloadNames.h"
#include "platform/runtime/Errors.h"
#include "platform/runtime/Files.h"
#include "platform/ui/Application.h"

namespace {

// The engine writes a download to NAME.wkdownload (and NAME.wkdownload~)
// beside its target and moves it into place at the end, replacing what is
// there under those names: a name is free only when they are free too.
bool DownloadNameTaken(const std::string& path) {
    return NameTaken(path) || NameTaken(path + ".wkdownload") || NameTaken(path + ".wkdownload~");
}

// What the page has been given: the actions already answered with a
// download, and whether its one unasked download is used.
struct PageDownloads {
    std::uint64_t taken = 0;
    bool unaskedUsed = false;
};
constexpr char kPageDownloads[] = "kessarvine-page-downloads";

PageDownloads* PageOf(WebKitWebView* view, const UserActions& actions) {
    auto* page = static_cast<PageDownloads*>(g_object_get_data(G_OBJECT(view), kPageDownloads));
    if (page == nullptr) {
        page = new PageDownloads{};
        // Actions before the page was shown were not made in it.
        actions.Skip(page->taken);
        g_object_set_data_full(G_OBJECT(view), kPageDownloads, page,
                               [](gpointer data) { delete static_cast<PageDownloads*>(data); });
    }
    return page;
}

// A body shorter than the length the response announced: the connection
// ended early, and the file is cut short. A compressed body is announced in
// its compressed length, so nothing can be said about it.
std::string CutShort(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    if (response == nullptr) return "";
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* encoding = headers != nullptr ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
    if (encoding != nullptr && g_ascii_strcasecmp(encoding, "identity") != 0) return "";
    const guint64 announced = webkit_uri_response_get_content_length(response);
    const guint64 received = webkit_download_get_received_data_length(download);
    if (announced == 0 || received >= announced) return "";
    return "the site sent " + std::to_string(received) + " of " + std::to_string(announced) + " bytes";
}

}  // namespace

Downloads::Downloads(WebKitNetworkSession* session, const UserActions& actions, Events events,
                     std::function<std::string()> folder)
    : session_(GRef<WebKitNetworkSession>::Retain(session)),
      actions_(actions),
      events_(std::move(events)),
      folder_(std::move(folder)) {
    g_signal_connect(session, "download-started", G_CALLBACK(&Downloads::Started), this);
}

Downloads::~Downloads() {
    g_signal_handlers_disconnect_by_data(session_.get(), this);
    // Downloads still running end with the browser; their partial files go.
    // One the engine is done with is not cancelled again: a second cancel
    // makes the engine crash later, on the main loop.
    for (auto& [download, active] : active_) {
        g_signal_handlers_disconnect_by_data(download, this);
        Cancel(active);
        if (!active.path.empty()) ::unlink(active.path.c_str());
    }
}

void Downloads::PageCommitted(WebKitWebView* view) const { g_object_set_data(G_OBJECT(view), kPageDownloads, nullptr); }

void Downloads::Cancel(Active& active) {
    if (active.over) return;
    active.over = true;
    webkit_download_cancel(active.download.get());
}

std::string Downloads::Folder() const {
    std::string folder = folder_ ? folder_() : "";
    if (folder.empty()) {
        const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
        folder = downloads != nullptr ? downloads : g_get_home_dir();
    }
    return folder;
}

bool Downloads::Asked(WebKitDownload* download) const {
    WebKitWebView* view = webkit_download_get_web_view(download);
    // Not from a page: the browser itself started it.
    if (view == nullptr) return true;
    PageDownloads* page = PageOf(view, actions_);
    if (actions_.Take(page->taken)) return true;
    if (page->unaskedUsed) return false;
    page->unaskedUsed = true;
    return true;
}

void Downloads::Started(WebKitNetworkSession*, WebKitDownload* download, gpointer self) {
    auto* downloads = static_cast<Downloads*>(self);
    Active& active = downloads->active_[download];
    active.download = GRef<WebKitDownload>::Retain(download);
    active.refused = !downloads->Asked(download);
    g_signal_connect(download, "decide-destination", G_CALLBACK(&Downloads::DecideDestination), self);
    g_signal_connect(download, "failed", G_CALLBACK(&Downloads::Failed), self);
    g_signal_connect(download, "finished", G_CALLBACK(&Downloads::Finished), self);
}

gboolean Downloads::DecideDestination(WebKitDownload* download, gchar* suggested, gpointer self) {
    auto* downloads = static_cast<Downloads*>(self);
    Active& active = downloads->active_[download];
    if (active.refused) {
        WebKitURIRequest* request = webkit_download_get_request(download);
        const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
        downloads->Cancel(active);
        CallHandler(downloads->events_.refused, std::string(uri != nullptr ? uri : ""));
        return TRUE;
    }
    const std::string folder = downloads->Folder();
    // The name is taken by creating the file, so that nothing can appear
    // under it between choosing and writing; the engine then writes over this
    // empty file of ours and nothing else.
    std::string path;
    std::string name = SafeDownloadName(suggested != nullptr ? suggested : "");
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = FreeDownloadName(
            name, [&](const std::string& candidate) { return DownloadNameTaken(folder + "/" + candidate); });
        const std::string candidate = folder + "/" + name;
        const int fd = ::open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            ::close(fd);
            path = candidate;
            break;
        }
        if (errno != EEXIST) {
            const std::string reason = SystemErrorDescription(errno);
            downloads->Cancel(active);
            CallHandler(downloads->events_.failed, candidate, reason);
            return TRUE;
        }
    }
    if (path.empty()) {
        downloads->Cancel(active);
        CallHandler(downloads->events_.failed, folder + "/" + name, std::string("no free name for the file"));
        return TRUE;
    }
    active.path = path;
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, path.c_str());
    CallHandler(downloads->events_.started, path);
    return TRUE;
}

void Downloads::Failed(WebKitDownload* download, GError* error, gpointer self) {
    auto* downloads = static_cast<Downloads*>(self);
    const auto found = downloads->active_.find(download);
    if (found == downloads->active_.end()) return;
    Active& active = found->second;
    const bool reported = active.over;
    active.over = true;
    // Refused or failed before it had a file: already said.
    if (reported || active.path.empty()) return;
    // What was written so far is ours and of no use.
    ::unlink(active.path.c_str());
    CallHandler(downloads->events_.failed, active.path,
                std::string(error != nullptr ? error->message : "unknown error"));
    active.path.clear();
}

void Downloads::Finished(WebKitDownload* download, gpointer self) {
    auto* downloads = static_cast<Downloads*>(self);
    const auto found = downloads->active_.find(download);
    if (found == downloads->active_.end()) return;
    const Active active = found->second;
    downloads->active_.erase(found);
    g_signal_handlers_disconnect_by_data(download, self);
    if (active.over || active.path.empty()) return;
    if (const std::string shortBy = CutShort(download); !shortBy.empty()) {
        ::unlink(active.path.c_str());
        CallHandler(downloads->events_.failed, active.path, shortBy);
        return;
    }
    CallHandler(downloads->events_.finished, active.path);
}
