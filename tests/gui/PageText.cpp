/*
 * Runs a script in a browser control's page and waits for its result, and serves HTTPS under a
 * freshly made self-signed certificate. Both rest on the main loop: PageScript starts an
 * asynchronous evaluation and turns the loop until a callback has filled its local answer, while
 * the libsoup server calls its request handler from that same loop. A test therefore has to keep
 * the loop turning for either to respond. A server that cannot be set up throws from its
 * constructor.
 */
#include "PageText.h"

#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "../unit/TempDir.h"
#include "MainLoop.h"
#include "platform/ui/Control.h"

namespace {

// The page view the control shows: the control's widget, or inside it.
WebKitWebView* ViewIn(GtkWidget* widget) {
    // The widget itself is tried first, then its children depth first, so the first view met in
    // child order wins. A tree with no web view gives nullptr.
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        if (WebKitWebView* view = ViewIn(child)) return view;
    }
    return nullptr;
}

}  // namespace

std::string PageScript(TControl& browser, const std::string& script) {
    struct Answer {
        bool done = false;
        std::string text;
    } answer;
    // The length -1 means the script ends at its null character. No world name selects the page's
    // own script world, so the script sees the globals that the page has set.
    webkit_web_view_evaluate_javascript(
        ViewIn(browser.Widget().gobj()), script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            auto* got = static_cast<Answer*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
            // Either a value or an error comes back. A failed script becomes the answer's text, so
            // a comparison in a test shows the reason.
            if (value != nullptr) {
                gchar* text = jsc_value_to_string(value);
                got->text = text;
                g_free(text);
                g_object_unref(value);
            } else {
                got->text = std::string("(script failed: ") + error->message + ")";
                g_error_free(error);
            }
            got->done = true;
        },
        &answer);
    EXPECT_TRUE(RunUntil([&] { return answer.done; }, "the page to answer " + script));
    // The callback still points at answer: it must not outlive it.
    if (!answer.done) std::abort();
    return answer.text;
}

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

UntrustedHttpsServer::UntrustedHttpsServer() {
    // A fresh certificate, valid from now: no date in the test that will pass.
    TempDir dir;
    const std::string key = dir.File("key.pem");
    const std::string cert = dir.File("cert.pem");
    // -nodes leaves the key unencrypted, so it can be loaded without a passphrase.
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=127.0.0.1 -keyout '" +
                                key + "' -out '" + cert + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl cannot make a certificate");
    // A TLS server needs the private key as well as the certificate; joined in one PEM text, both
    // load in a single call.
    const std::string pem = ReadText(cert) + ReadText(key);
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_pem(pem.c_str(), -1, &error);
    if (certificate == nullptr) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("the certificate does not load: " + message);
    }
    server_ = soup_server_new("tls-certificate", certificate, nullptr);
    g_object_unref(certificate);
    // With no path given, the handler answers for every path. It runs only after the TLS
    // handshake, so a client that rejects the certificate adds nothing to requests_. The body is a
    // literal that libsoup neither copies nor frees, and 6 is its length.
    soup_server_add_handler(
        server_, nullptr,
        [](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer self) {
            ++static_cast<UntrustedHttpsServer*>(self)->requests_;
            soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
            soup_server_message_set_response(message, "text/html", SOUP_MEMORY_STATIC, "secret", 6);
        },
        this, nullptr);
    // Port 0 lets the system pick a free one, so the real number is known only after listening and
    // is read back below.
    if (!soup_server_listen_local(
            server_, 0, static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_IPV4_ONLY | SOUP_SERVER_LISTEN_HTTPS),
            &error)) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("the HTTPS server cannot listen: " + message);
    }
    GSList* uris = soup_server_get_uris(server_);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

UntrustedHttpsServer::~UntrustedHttpsServer() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
}

std::string UntrustedHttpsServer::Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}
