#pragma once
// Downloads of a browser and its popups: each gets a name of its own in the
// user's Download folder, so that no file that was there is ever
// overwritten, truncated or deleted, and each start and end is reported.
#include <webkit/webkit.h>

#include <functional>
#include <map>
#include <string>

#include "platform/engine/GObjectPtr.h"

class Downloads {
public:
    struct Events {
        std::function<void(const std::string& path)> started;
        std::function<void(const std::string& path)> finished;
        std::function<void(const std::string& path, const std::string& reason)> failed;
    };

    // folder() names where downloads go; empty means the user's Download
    // folder, or the home folder when there is none.
    Downloads(WebKitNetworkSession* session, Events events, std::function<std::string()> folder);
    ~Downloads();
    Downloads(const Downloads&) = delete;
    Downloads& operator=(const Downloads&) = delete;

private:
    static void Started(WebKitNetworkSession*, WebKitDownload* download, gpointer self);
    static gboolean DecideDestination(WebKitDownload* download, gchar* suggested, gpointer self);
    static void Failed(WebKitDownload* download, GError* error, gpointer self);
    static void Finished(WebKitDownload* download, gpointer self);
    std::string Folder() const;

    struct Active {
        GRef<WebKitDownload> download;
        std::string path;
        bool failed = false;
    };

    GRef<WebKitNetworkSession> session_;
    Events events_;
    std::function<std::string()> folder_;
    std::map<WebKitDownload*, Active> active_;
};
