#include "platform/engine/WebBrowser.h"

#include <glibmm/wrap.h>
#include <gtkmm/widget.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <deque>
#include <functional>

#include "platform/engine/CookieConversion.h"
#include "platform/engine/GObjectPtr.h"
#include "platform/runtime/Errors.h"
#include "platform/ui/Application.h"

namespace {

using SoupCookiePtr = CPtr<SoupCookie, soup_cookie_free>;
using DateTimePtr = CPtr<GDateTime, g_date_time_unref>;

constexpr float kDefaultWidth = 500;
constexpr float kDefaultHeight = 350;

TTMSFNCWebBrowserSameSiteType SameSiteFromSoup(SoupSameSitePolicy policy) {
    switch (policy) {
        case SOUP_SAME_SITE_POLICY_LAX:
            return sstLax;
        case SOUP_SAME_SITE_POLICY_STRICT:
            return sstSameSite;
        default:
            return sstNone;
    }
}

SoupSameSitePolicy SameSiteToSoup(TTMSFNCWebBrowserSameSiteType policy) {
    switch (policy) {
        case sstLax:
            return SOUP_SAME_SITE_POLICY_LAX;
        case sstSameSite:
            return SOUP_SAME_SITE_POLICY_STRICT;
        default:
            return SOUP_SAME_SITE_POLICY_NONE;
    }
}

std::string Text(const char* text) { return text != nullptr ? text : ""; }

TTMSFNCWebBrowserCookie CookieFromSoup(SoupCookie* soup) {
    TTMSFNCWebBrowserCookie cookie;
    cookie.Name = Text(soup_cookie_get_name(soup));
    cookie.Value = Text(soup_cookie_get_value(soup));
    cookie.Domain = Text(soup_cookie_get_domain(soup));
    cookie.Path = Text(soup_cookie_get_path(soup));
    if (GDateTime* expires = soup_cookie_get_expires(soup)) {
        cookie.Expires = ExpiresFromUnixSeconds(g_date_time_to_unix(expires));
    } else {
        cookie.Expires = kSessionCookieExpires;
        cookie.Session = true;
    }
    cookie.Secure = soup_cookie_get_secure(soup);
    cookie.HTTPOnly = soup_cookie_get_http_only(soup);
    cookie.SameSite = SameSiteFromSoup(soup_cookie_get_same_site_policy(soup));
    return cookie;
}

SoupCookiePtr CookieToSoup(const TTMSFNCWebBrowserCookie& cookie) {
    const std::string name = TrimCookieName(cookie.Name);
    // Control characters would end up in a request's Cookie header, where
    // they could break or forge headers; such a cookie is refused out loud.
    if (const char* field = FieldWithControlCharacter(name, cookie.Value, cookie.Domain, cookie.Path)) {
        throw Exception("The cookie " + PrintableText(name) + " has a control character in its " + field);
    }
    SoupCookiePtr soup(
        soup_cookie_new(name.c_str(), cookie.Value.c_str(), cookie.Domain.c_str(), cookie.Path.c_str(), -1));
    if (const auto seconds = UnixSecondsFromExpires(cookie.Expires)) {
        const DateTimePtr expires(g_date_time_new_from_unix_utc(*seconds));
        if (!expires) throw EConvertError("The cookie " + name + " expires outside the years 1 to 9999");
        soup_cookie_set_expires(soup.get(), expires.get());
    }
    soup_cookie_set_http_only(soup.get(), cookie.HTTPOnly);
    soup_cookie_set_same_site_policy(soup.get(), SameSiteToSoup(cookie.SameSite));
    soup_cookie_set_secure(soup.get(), cookie.Secure);
    return soup;
}

std::vector<TTMSFNCWebBrowserCookie> CookiesFromList(GList* list) {
    std::vector<TTMSFNCWebBrowserCookie> cookies;
    for (GList* item = list; item != nullptr; item = item->next) {
        cookies.push_back(CookieFromSoup(static_cast<SoupCookie*>(item->data)));
    }
    g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    return cookies;
}

// Errors the engine reports without a caller to raise them to.
void ReportEngineTrouble(const std::string& what, const GErrorHolder& error) {
    std::fprintf(stderr, "kessarvine: %s: %s\n", what.c_str(), error.message());
}

}  // namespace

struct TTMSFNCCustomWebBrowser::Engine : std::enable_shared_from_this<Engine> {
    // The component whose events the engine raises; valid while the engine
    // lives, since the component owns it.
    TTMSFNCCustomWebBrowser* owner = nullptr;
    GRef<WebKitNetworkSession> session;
    GRef<WebKitWebView> view;
    GRef<GCancellable> cancellable;

    // Cookie lists are delivered in the order they were asked for, whatever
    // order the engine answers in.
    struct PendingList {
        std::uint64_t id;
        bool answered = false;
        std::vector<TTMSFNCWebBrowserCookie> cookies;
    };
    std::deque<PendingList> pending;
    std::uint64_t nextRequestId = 1;

    // Calls go to the engine in the order they are made. Added cookies are
    // sent a window at a time: the engine answers each one separately, and
    // thousands of answers handled in one go would freeze the window.
    static constexpr int kAddWindow = 64;
    struct QueuedCall {
        bool isAdd;
        std::function<void()> send;
    };
    std::deque<QueuedCall> queued;
    int addsInFlight = 0;

    void Send(bool isAdd, std::function<void()> send) {
        queued.push_back({isAdd, std::move(send)});
        Pump();
    }
    void Pump() {
        while (!queued.empty()) {
            if (queued.front().isAdd) {
                if (addsInFlight >= kAddWindow) return;
                ++addsInFlight;
            }
            const std::function<void()> send = std::move(queued.front().send);
            queued.pop_front();
            send();
        }
    }
    void AddFinished() {
        --addsInFlight;
        Pump();
    }

    // What an asynchronous call needs when its answer arrives: the engine,
    // if it still exists, and which request it was. The call also keeps the
    // network session alive: the engine crashes when a session goes away
    // before the task of one of its calls is released, which happens just
    // after the call's callback returns, so the session is let go on idle.
    struct Call {
        std::weak_ptr<Engine> engine;
        GRef<WebKitNetworkSession> session;
        std::uint64_t id = 0;
        bool allCookies = false;

        ~Call() {
            g_idle_add_full(
                G_PRIORITY_LOW,
                [](gpointer object) -> gboolean {
                    g_object_unref(object);
                    return G_SOURCE_REMOVE;
                },
                session.Release(), nullptr);
        }
    };
    Call* NewCall(const std::shared_ptr<Engine>& self, std::uint64_t id = 0, bool allCookies = false) const {
        return new Call{self, session, id, allCookies};
    }

    WebKitCookieManager* CookieManager() const { return webkit_network_session_get_cookie_manager(session.get()); }

    void Answer(std::uint64_t id, std::vector<TTMSFNCWebBrowserCookie> cookies) {
        for (auto& request : pending) {
            if (request.id == id) {
                request.answered = true;
                request.cookies = std::move(cookies);
            }
        }
        while (!pending.empty() && pending.front().answered) {
            const std::vector<TTMSFNCWebBrowserCookie> answer = std::move(pending.front().cookies);
            pending.pop_front();
            // The handler is application code (a save that writes a file): an
            // error in it must not unwind through the engine's C frames.
            try {
                if (owner->FOnGetCookies) owner->FOnGetCookies(owner, answer);
            } catch (...) {
                HandleException(std::current_exception());
            }
        }
    }
};

TTMSFNCCustomWebBrowser::TTMSFNCCustomWebBrowser(TComponent* AOwner)
    : TControl(AOwner), engine_(std::make_shared<Engine>()) {
    engine_->owner = this;
    engine_->session = GRef<WebKitNetworkSession>::Adopt(webkit_network_session_new_ephemeral());
    engine_->cancellable = GRef<GCancellable>::Adopt(g_cancellable_new());
    engine_->view = GRef<WebKitWebView>::Adopt(
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", engine_->session.get(), nullptr)));
    WebKitWebView* view = engine_->view.get();

    g_signal_connect(view, "notify::estimated-load-progress",
                     G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer self) {
                         auto* browser = static_cast<TTMSFNCCustomWebBrowser*>(self);
                         const double progress =
                             webkit_web_view_is_loading(v) ? webkit_web_view_get_estimated_load_progress(v) : 0.0;
                         try {
                             if (browser->OnLoadProgress) browser->OnLoadProgress(browser, progress);
                         } catch (...) {
                             HandleException(std::current_exception());
                         }
                     }),
                     this);
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer self) {
                         if (event != WEBKIT_LOAD_FINISHED) return;
                         auto* browser = static_cast<TTMSFNCCustomWebBrowser*>(self);
                         try {
                             if (browser->OnLoadProgress) browser->OnLoadProgress(browser, 0.0);
                             if (browser->OnNavigateComplete) {
                                 browser->OnNavigateComplete(browser, Text(webkit_web_view_get_uri(v)));
                             }
                         } catch (...) {
                             HandleException(std::current_exception());
                         }
                     }),
                     this);
    // A web process that dies leaves a blank page behind; say so rather than
    // leave the user looking at nothing.
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
                         if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
                         const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                               ? "ran out of memory"
                                               : "crashed";
                         try {
                             throw Exception(std::string("The browser's page process ") + why +
                                             ". Navigate again to reload the page");
                         } catch (...) {
                             HandleException(std::current_exception());
                         }
                     }),
                     nullptr);

    AttachWidget(*Glib::wrap(GTK_WIDGET(view)));
    Width = kDefaultWidth;
    Height = kDefaultHeight;
}

TTMSFNCCustomWebBrowser::~TTMSFNCCustomWebBrowser() {
    // Answers still on their way find no engine and are dropped.
    g_cancellable_cancel(engine_->cancellable.get());
    g_signal_handlers_disconnect_by_data(engine_->view.get(), this);
    SetParent(nullptr);
}

void TTMSFNCCustomWebBrowser::Navigate(const std::string& AURL) {
    webkit_web_view_load_uri(engine_->view.get(), AURL.c_str());
}

std::string TTMSFNCCustomWebBrowser::URL() const { return Text(webkit_web_view_get_uri(engine_->view.get())); }

void TTMSFNCCustomWebBrowser::GetCookies(const std::string& AURI) {
    const std::uint64_t id = engine_->nextRequestId++;
    engine_->pending.push_back({id, false, {}});
    engine_->Send(false, [engine = engine_.get(), id, uri = AURI] {
        const GAsyncReadyCallback done = [](GObject* source, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<Engine::Call> call(static_cast<Engine::Call*>(data));
            auto* manager = WEBKIT_COOKIE_MANAGER(source);
            GErrorHolder error;
            GList* list = call->allCookies ? webkit_cookie_manager_get_all_cookies_finish(manager, result, error.out())
                                           : webkit_cookie_manager_get_cookies_finish(manager, result, error.out());
            std::vector<TTMSFNCWebBrowserCookie> cookies = CookiesFromList(list);
            if (error.Cancelled()) return;
            const auto alive = call->engine.lock();
            if (!alive) return;
            if (error) {
                // Still one answer per request; an empty one writes no file.
                try {
                    throw Exception(std::string("The browser could not list its cookies: ") + error.message());
                } catch (...) {
                    HandleException(std::current_exception());
                }
            }
            alive->Answer(call->id, std::move(cookies));
        };
        auto* call = engine->NewCall(engine->shared_from_this(), id, uri.empty());
        if (uri.empty()) {
            webkit_cookie_manager_get_all_cookies(engine->CookieManager(), engine->cancellable.get(), done, call);
        } else {
            webkit_cookie_manager_get_cookies(engine->CookieManager(), uri.c_str(), engine->cancellable.get(), done,
                                              call);
        }
    });
}

void TTMSFNCCustomWebBrowser::AddCookie(const TTMSFNCWebBrowserCookie& ACookie) {
    // Converted now, so that a cookie the engine cannot take is refused here.
    const std::shared_ptr<SoupCookie> cookie(CookieToSoup(ACookie).release(), soup_cookie_free);
    engine_->Send(true, [engine = engine_.get(), cookie] {
        webkit_cookie_manager_add_cookie(
            engine->CookieManager(), cookie.get(), engine->cancellable.get(),
            [](GObject* source, GAsyncResult* result, gpointer data) {
                const std::unique_ptr<Engine::Call> call(static_cast<Engine::Call*>(data));
                GErrorHolder error;
                if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, error.out()) &&
                    !error.Cancelled()) {
                    ReportEngineTrouble("the browser refused a cookie", error);
                }
                if (const auto alive = call->engine.lock()) alive->AddFinished();
            },
            engine->NewCall(engine->shared_from_this()));
    });
}

void TTMSFNCCustomWebBrowser::DeleteAllCookies() {
    engine_->Send(false, [engine = engine_.get()] {
        webkit_website_data_manager_clear(
            webkit_network_session_get_website_data_manager(engine->session.get()), WEBKIT_WEBSITE_DATA_COOKIES, 0,
            engine->cancellable.get(),
            [](GObject* source, GAsyncResult* result, gpointer data) {
                const std::unique_ptr<Engine::Call> call(static_cast<Engine::Call*>(data));
                GErrorHolder error;
                if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                              error.out()) &&
                    !error.Cancelled()) {
                    ReportEngineTrouble("the browser could not delete its cookies", error);
                }
            },
            engine->NewCall(engine->shared_from_this()));
    });
}
