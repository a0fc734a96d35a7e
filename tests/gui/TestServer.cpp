/*
 * Answers HTTP requests inside the test process from tables the test fills in, and keeps a record
 * of what was asked. The constructor binds a free port and registers one handler for all paths.
 * The setters only store data, and the handler looks it up when a request arrives, so a page must
 * be set before it is requested. Requests are served on the main loop, so a test has to keep that
 * loop running while it waits for an answer.
 */
#include "TestServer.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <stdexcept>

TestServer::TestServer(std::string address) : address_(std::move(address)) {
    server_ = soup_server_new("server-header", "kessarvine-test", nullptr);
    soup_server_add_handler(server_, nullptr, reinterpret_cast<SoupServerCallback>(&TestServer::Handle), this, nullptr);
    GError* error = nullptr;
    // Port 0 lets the system pick a free port; the real number is read back below, once the server
    // listens.
    GSocketAddress* listen = g_inet_socket_address_new_from_string(address_.c_str(), 0);
    const bool listening = soup_server_listen(server_, listen, static_cast<SoupServerListenOptions>(0), &error);
    g_object_unref(listen);
    if (!listening) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("test server cannot listen: " + message);
    }
    GSList* uris = soup_server_get_uris(server_);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

TestServer::~TestServer() {
    // Closes the listener and open connections first, since the handler holds a bare pointer to
    // this object.
    soup_server_disconnect(server_);
    g_object_unref(server_);
}

std::string TestServer::Url(const std::string& path) const {
    return "http://" + address_ + ":" + std::to_string(port_) + path;
}

void TestServer::SetCookiesAt(const std::string& path, std::vector<std::string> setCookieHeaders) {
    setCookies_[path] = std::move(setCookieHeaders);
}

// Shares one table with SetDownload, so the later call for a path wins; the empty attachment name
// marks the entry as HTML.
void TestServer::SetPage(const std::string& path, std::string html) { pages_[path] = {std::move(html), ""}; }

void TestServer::SetDownload(const std::string& path, std::string body, const std::string& fileName) {
    pages_[path] = {std::move(body), fileName};
}

// Compares the whole recorded string: "/a" does not count a request for "/a?x=1".
size_t TestServer::RequestsFor(const std::string& pathAndQuery) const {
    return static_cast<size_t>(std::count(requests_.begin(), requests_.end(), pathAndQuery));
}

void TestServer::Handle(SoupServer*, void* message, const char* path, void*, void* self) {
    auto* server = static_cast<TestServer*>(self);
    auto* msg = static_cast<SoupServerMessage*>(message);
    const char* query = g_uri_get_query(soup_server_message_get_uri(msg));
    server->requests_.push_back(std::string(path) + (query != nullptr ? "?" + std::string(query) : ""));
    std::string body = "<html><body>ok</body></html>";
    const char* contentType = "text/html";
    // The lookup uses the path without its query, so "/a?x=1" gets the page set for "/a".
    if (const auto page = server->pages_.find(path); page != server->pages_.end()) {
        body = page->second.body;
        if (!page->second.attachmentName.empty()) {
            contentType = "application/octet-stream";
            const std::string disposition = "attachment; filename=\"" + page->second.attachmentName + "\"";
            soup_message_headers_append(soup_server_message_get_response_headers(msg), "Content-Disposition",
                                        disposition.c_str());
        }
    }
    // A prefix test, so "/echo2" echoes too, and the echo replaces the body of a page set there.
    if (std::string(path).rfind("/echo", 0) == 0) {
        const char* cookie = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Cookie");
        server->echoed_.emplace_back(cookie != nullptr ? cookie : "");
        body = "<html><body>" + server->echoed_.back() + "</body></html>";
    }
    if (auto found = server->setCookies_.find(path); found != server->setCookies_.end()) {
        for (const auto& header : found->second) {
            // Appending keeps one header per cookie; replacing would leave only the last.
            soup_message_headers_append(soup_server_message_get_response_headers(msg), "Set-Cookie", header.c_str());
        }
    }
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    // The body is a local string, so libsoup must take its own copy.
    soup_server_message_set_response(msg, contentType, SOUP_MEMORY_COPY, body.data(), body.size());
}
