#pragma once
// Downloads of a browser and its popups: each gets a name of its own in the
// user's Download folder, so that no file that was there is ever
// overwritten, truncated or deleted, and each start and end is reported. A
// page gets one download that no click or key press asked for; later ones
// are refused.
#include <webkit/webkit.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/engine/GObjectPtr.h"
#include "platform/engine/UserActions.h"

class Downloads {
public:
    struct Events {
        std::function<void(const std::string& path)> started;
        std::function<void(const std::string& path)> finished;
        std::function<void(const std::string& path, const std::string& reason)> failed;
        std::function<void(const std::string& url)> refused;
    };

    // folder() names where downloads go; empty means the user's Download
    // folder, or the home folder when there is none. actions tells which
    // downloads a person asked for.
    Downloads(WebKitNetworkSession* session, const UserActions& actions, Events events,
              std::function<std::string()> folder);
    ~Downloads();
    Downloads(const Downloads&) = delete;
    Downloads& operator=(const Downloads&) = delete;

    // The view shows a new page: it may start one download unasked again.
    void PageCommitted(WebKitWebView* view) const;

private:
    static void Started(WebKitNetworkSession*, WebKitDownload* download, gpointer self);
    static gboolean DecideDestination(WebKitDownload* download, gchar* suggested, gpointer self);
    static void Failed(WebKitDownload* download, GError* error, gpointer self);
    static void Finished(WebKitDownload* download, gpointer self);
    std::string Folder() const;
    bool Asked(WebKitDownload* download) const;

    struct Active {
        GRef<WebKitDownload> download;
        std::string path;
        bool refused = false;
        // Failed, or cancelled by us: the engine is done with it but for
        // its "finished", and it must not be cancelled again.
        bool over = false;
    };
    void Cancel(Active& active);

    GRef<WebKitNetworkSession> session_;
    const UserActions& actions_;
    Events events_;
    std::function<std::string()> folder_;
    std::map<WebKitDownload*, Active> active_;
};
