/*
 * Puts an object on the session bus whose method calls arrive at one dispatcher, which records
 * notifications in a list that tests read. The constructor connects, exports the object, asks for
 * the bus name and registers a default application, stopping at the first failure with its text in
 * problem_. Name ownership is reported through callbacks, so the main loop must run before Ready()
 * can turn true. The destructor undoes whatever was reached.
 */
#include "DesktopNotifications.h"

namespace {

// GDBus checks incoming calls against this description, so Called sees only these four methods,
// with arguments of the declared types.
constexpr char kInterface[] = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

// Frees the error after copying its text; the error must not be null.
std::string Taken(GError* error) {
    std::string message = error->message;
    g_error_free(error);
    return message;
}

}  // namespace

void DesktopNotifications::Called(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* service = static_cast<DesktopNotifications*>(self);
    const std::string name = method;
    if (name == "Notify") {
        const char* summary = nullptr;
        const char* body = nullptr;
        // Children count from 0 in the "susssasa{sv}i" arguments, so 3 and 4 are the fourth and
        // fifth. "&s" borrows the text from parameters; push_back copies it into strings that
        // outlive the call.
        g_variant_get_child(parameters, 3, "&s", &summary);
        g_variant_get_child(parameters, 4, "&s", &body);
        // Ids start at 1 and follow the list's size: with two entries recorded, the next gets 3.
        // They stay unique because entries are never erased.
        const auto id = static_cast<std::uint32_t>(service->shown_.size() + 1);
        service->shown_.push_back({summary, body, id});
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (name == "CloseNotification") {
        std::uint32_t id = 0;
        g_variant_get(parameters, "(u)", &id);
        // Closing only marks the entry, so tests can still read it. An unknown id changes nothing
        // and still gets an empty reply.
        for (Shown& shown : service->shown_) {
            if (shown.id == id) shown.closed = true;
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "GetCapabilities") {
        const char* capabilities[] = {"body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "stand-in", "tests", "1", "1.2"));
    }
}

DesktopNotifications::DesktopNotifications() {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus_ == nullptr) {
        problem_ = "no session bus: " + Taken(error);
        return;
    }
    interface_ = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable calls = {&Called, nullptr, nullptr, {}};
    // Exported before the name is requested, so a client that finds the name also finds the
    // object.
    object_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications", interface_->interfaces[0],
                                                &calls, this, nullptr, &error);
    if (object_ == 0) {
        problem_ = "cannot serve the notifications object: " + Taken(error);
        return;
    }
    name_ = g_bus_own_name_on_connection(
        bus_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_REPLACE,
        [](GDBusConnection*, const char*, gpointer self) { static_cast<DesktopNotifications*>(self)->owned_ = true; },
        [](GDBusConnection*, const char*, gpointer self) {
            auto* service = static_cast<DesktopNotifications*>(self);
            service->owned_ = false;
            service->problem_ = "another notification service holds the name";
        },
        this, nullptr);
    // NON_UNIQUE keeps registration from claiming the application id on the bus.
    application_ = g_application_new("org.kessarvine.Tests.Notifications", G_APPLICATION_NON_UNIQUE);
    if (!g_application_register(application_, nullptr, &error)) {
        problem_ = "cannot register the application: " + Taken(error);
        return;
    }
    g_application_set_default(application_);
}

DesktopNotifications::~DesktopNotifications() {
    // The constructor may have returned early, so each step is undone only if its handle was set.
    // The connection goes last, since the name and object belong to it.
    if (application_ != nullptr) {
        if (g_application_get_default() == application_) g_application_set_default(nullptr);
        g_object_unref(application_);
    }
    if (name_ != 0) g_bus_unown_name(name_);
    if (object_ != 0) g_dbus_connection_unregister_object(bus_, object_);
    if (interface_ != nullptr) g_dbus_node_info_unref(interface_);
    if (bus_ != nullptr) g_object_unref(bus_);
}
