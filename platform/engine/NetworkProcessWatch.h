#pragma once
// The engine's network process, watched from outside. WebKitGTK tells the
// program nothing when it dies: the calls it held are answered as if they
// had worked, the cookies it held are gone, and the next call starts a new
// one. The process is a child of this one named "WebKitNetworkProcess"; the
// system tells when it ends.
#include <glib.h>

#include <cstdint>
#include <functional>

class NetworkProcessWatch {
public:
    explicit NetworkProcessWatch(std::function<void()> died);
    ~NetworkProcessWatch();
    NetworkProcessWatch(const NetworkProcessWatch&) = delete;
    NetworkProcessWatch& operator=(const NetworkProcessWatch&) = delete;

    // Watches the network process running now, unless one is watched
    // already; cheap to call often (it looks at most once a second, unless
    // told to look now).
    void Look(bool now = false);

private:
    std::function<void()> died_;
    int pidfd_ = -1;
    guint source_ = 0;
    gint64 lastLook_ = 0;
};
