#pragma once
// What a page shows, read from the engine as a person would read it on the
// screen, and local sites that cannot be loaded: a port that refuses, an
// HTTPS server whose certificate nobody trusts.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "TestServer.h"

class TControl;

// The result of the script (as text) in the page the browser shows; fails
// the test and gives "" when the page does not answer.
std::string PageScript(TControl& browser, const std::string& script);

// The page's visible text.
inline std::string PageText(TControl& browser) { return PageScript(browser, "document.body.innerText"); }

// An HTTPS server on 127.0.0.1 at a free port with a self-signed certificate
// made for it; counts the requests that reach it.
class UntrustedHttpsServer {
public:
    UntrustedHttpsServer();
    ~UntrustedHttpsServer();
    UntrustedHttpsServer(const UntrustedHttpsServer&) = delete;
    UntrustedHttpsServer& operator=(const UntrustedHttpsServer&) = delete;

    // https://127.0.0.1:<port><path>
    std::string Url(const std::string& path) const;
    int Requests() const { return requests_; }

private:
    SoupServer* server_ = nullptr;
    int port_ = 0;
    int requests_ = 0;
};

// A port on 127.0.0.1 that refuses connections for as long as this holds
// it: bound, so no one else gets it, but not listening.
class ClosedPort {
public:
    ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        const bool bound = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                           ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        EXPECT_TRUE(bound) << "no port to spare";
        port_ = ntohs(address.sin_port);
    }
    ~ClosedPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int Port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};
