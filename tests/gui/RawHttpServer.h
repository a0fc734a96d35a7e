#pragma once
// A server on 127.0.0.1 at a free port that answers every connection with
// the same bytes, exactly as given, on the main loop: for answers a well
// behaved server would not send (a body shorter than announced) or not end
// (a download that stalls). It then closes the connection, or holds it open
// until the server goes.
#include <string>
#include <vector>

typedef struct _GSocketService GSocketService;        // NOLINT(bugprone-reserved-identifier): GIO's own name
typedef struct _GSocketConnection GSocketConnection;  // NOLINT(bugprone-reserved-identifier): GIO's own name
typedef struct _GCancellable GCancellable;            // NOLINT(bugprone-reserved-identifier): GIO's own name

class RawHttpServer {
public:
    RawHttpServer(std::string answer, bool closeAfterAnswer);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    // http://127.0.0.1:<port><path>
    std::string Url(const std::string& path) const;
    int Connections() const { return connections_; }

    // An attachment's headers: the name, and the length it announces.
    static std::string AttachmentHeaders(const std::string& fileName, size_t announcedLength);

private:
    static int Incoming(GSocketService*, GSocketConnection* connection, void* source, void* self);
    void ReadMore(void* state);
    void Answer(GSocketConnection* connection);

    GSocketService* service_ = nullptr;
    GCancellable* cancellable_ = nullptr;
    int port_ = 0;
    std::string answer_;
    bool close_;
    int connections_ = 0;
    std::vector<GSocketConnection*> open_;
};
