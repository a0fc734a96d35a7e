/*
 * Answers each connection with the same prepared bytes, whatever was asked, so a test decides
 * exactly what goes over the wire. The socket service accepts on the main loop, Incoming keeps the
 * connection and starts reading, ReadMore repeats until the request headers are complete, and
 * Answer writes the bytes. Nothing is accepted or read unless the loop turns. A connection gets
 * one answer, as no read follows it.
 */
#include "RawHttpServer.h"

#include <gio/gio.h>

#include <stdexcept>

RawHttpServer::RawHttpServer(std::string answer, bool closeAfterAnswer)
    : service_(g_socket_service_new()),
      cancellable_(g_cancellable_new()),
      answer_(std::move(answer)),
      close_(closeAfterAnswer) {
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    GSocketAddress* bound = nullptr;
    GError* error = nullptr;
    const bool listening = g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                                         G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &error);
    g_object_unref(address);
    g_object_unref(loopback);
    if (!listening) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("raw test server cannot listen: " + message);
    }
    port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    // The handler gets this object's address, so the destructor has to disconnect it before the
    // object goes.
    g_signal_connect(service_, "incoming", G_CALLBACK(&RawHttpServer::Incoming), this);
    g_socket_service_start(service_);
}

RawHttpServer::~RawHttpServer() {
    g_cancellable_cancel(cancellable_);
    // The cancelled reads end on the main loop; until then they hold their
    // connections.
    g_socket_service_stop(service_);
    g_signal_handlers_disconnect_by_data(service_, this);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    // Gives back the references taken in Incoming, also for connections that Answer has already
    // closed.
    for (GSocketConnection* connection : open_) {
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        g_object_unref(connection);
    }
    g_object_unref(service_);
    g_object_unref(cancellable_);
}

std::string RawHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// The announced length is independent of what is sent: with 1000 announced and 10 body bytes after
// these headers, the client still expects 990 when the connection closes or stalls.
std::string RawHttpServer::AttachmentHeaders(const std::string& fileName, size_t announcedLength) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
           "Content-Disposition: attachment; filename=\"" +
           fileName + "\"\r\nContent-Length: " + std::to_string(announcedLength) + "\r\nConnection: close\r\n\r\n";
}

namespace {

// One connection: its request is read without blocking (a browser may open
// a connection and send nothing on it for a while), then answered.
struct Exchange {
    RawHttpServer* server;
    // Borrowed: the reference in the server's open_ list keeps it alive.
    GSocketConnection* connection;
    std::string request;
    // The pending read writes here after ReadMore has returned, which is why an Exchange lives on
    // the heap until its last callback deletes it.
    char buffer[4096];
};

}  // namespace

int RawHttpServer::Incoming(GSocketService*, GSocketConnection* connection, void*, void* self) {
    auto* server = static_cast<RawHttpServer*>(self);
    // The service drops its own reference after the signal, so without this one the connection
    // would close before it is answered.
    server->open_.push_back(G_SOCKET_CONNECTION(g_object_ref(connection)));
    auto* exchange = new Exchange{server, connection, {}, {}};
    server->ReadMore(exchange);
    return TRUE;
}

void RawHttpServer::ReadMore(void* state) {
    auto* exchange = static_cast<Exchange*>(state);
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(exchange->connection));
    g_input_stream_read_async(
        in, exchange->buffer, sizeof exchange->buffer, G_PRIORITY_DEFAULT, exchange->server->cancellable_,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* read = static_cast<Exchange*>(data);
            const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
            // Only the Exchange is touched in this branch, because the server may already be
            // destroyed when a cancelled read reports back.
            if (got < 0) {
                // Cancelled: the server is going.
                delete read;
                return;
            }
            read->request.append(read->buffer, static_cast<size_t>(got));
            // The whole text so far is searched, since the blank line may be split between two
            // reads. A read of 0 bytes means the client has finished sending, and it is answered
            // as well.
            if (got > 0 && read->request.find("\r\n\r\n") == std::string::npos) {
                read->server->ReadMore(read);
                return;
            }
            read->server->Answer(read->connection);
            delete read;
        },
        exchange);
}

void RawHttpServer::Answer(GSocketConnection* connection) {
    // Counts answered connections, not accepted ones: one that stays open and silent is left out.
    ++connections_;
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    g_output_stream_write_all(out, answer_.data(), answer_.size(), nullptr, nullptr, nullptr);
    g_output_stream_flush(out, nullptr, nullptr);
    // Without close_ the connection stays open until the destructor, so a client promised more
    // bytes keeps waiting.
    if (close_) g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
}
