#pragma once
// The desktop's notification service (org.freedesktop.Notifications) on the
// test's session bus, recording what it is asked to show, with the test
// process registered as the application whose notifications they are: what
// a person would see pop up on the desktop.
#include <gio/gio.h>

#include <cstdint>
#include <string>
#include <vector>

class DesktopNotifications {
public:
    struct Shown {
        std::string summary;
        std::string body;
        std::uint32_t id = 0;
        bool closed = false;
    };

    DesktopNotifications();
    ~DesktopNotifications();
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;

    // The service has its name on the bus and the application is registered;
    // "" or what went wrong.
    std::string Problem() const { return problem_; }
    bool Ready() const { return problem_.empty() && owned_; }

    const std::vector<Shown>& ShownSoFar() const { return shown_; }

private:
    static void Called(GDBusConnection*, const char*, const char*, const char*, const char* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

    std::string problem_;
    bool owned_ = false;
    std::vector<Shown> shown_;
    GDBusConnection* bus_ = nullptr;
    GDBusNodeInfo* interface_ = nullptr;
    unsigned object_ = 0;
    unsigned name_ = 0;
    GApplication* application_ = nullptr;
};
