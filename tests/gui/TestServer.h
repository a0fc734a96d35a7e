#pragma once
// An HTTP server on 127.0.0.1 (or another loopback address) at a free port, in this process and on its main
// loop: pages that set cookies with real Set-Cookie headers, and an echo page
// that answers with the Cookie header it received.
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _SoupServer SoupServer;  // NOLINT(bugprone-reserved-identifier): libsoup's own name

class TestServer {
public:
    // Listens on the IPv4 loopback address given (any of 127.0.0.0/8).
    explicit TestServer(std::string address = "127.0.0.1");
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // http://<address>:<port><path>
    std::string Url(const std::string& path) const;
    int Port() const { return port_; }

    // The page at path answers with these Set-Cookie headers.
    void SetCookiesAt(const std::string& path, std::vector<std::string> setCookieHeaders);

    // The page at path answers with this HTML.
    void SetPage(const std::string& path, std::string html);
    // The path answers with body as an attachment named fileName.
    void SetDownload(const std::string& path, std::string body, const std::string& fileName);

    // Every request to "/echo..." is recorded: the Cookie header it carried
    // ("" when none), in order.
    const std::vector<std::string>& EchoedCookieHeaders() const { return echoed_; }
    // Every request's path and query, in order.
    const std::vector<std::string>& Requests() const { return requests_; }
    size_t RequestsFor(const std::string& pathAndQuery) const;

private:
    static void Handle(SoupServer*, void* message, const char* path, void* query, void* self);

    std::string address_;
    SoupServer* server_ = nullptr;
    int port_ = 0;
    std::map<std::string, std::vector<std::string>> setCookies_;
    std::vector<std::string> echoed_;
    std::vector<std::string> requests_;
    struct Page {
        std::string body;
        std::string attachmentName;  // empty: an HTML page
    };
    std::map<std::string, Page> pages_;
};
