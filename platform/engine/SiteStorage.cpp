#include "platform/engine/SiteStorage.h"

#include <glibmm/main.h>
#include <jsc/jsc.h>

#include <algorithm>
#include <optional>

#include "platform/engine/SiteStorageScripts.h"

namespace {

// The scripts run in a world of their own, so nothing a page of the origin
// could have left in the main world's globals reaches them.
constexpr const char* kWorldName = "kessarvine-site-storage";
constexpr const char* kEmptyDocument = "<!DOCTYPE html><html></html>";
// Hidden views working at once: each origin of another site waits mostly for
// a web process to start, and more views than this only crowd two cores.
constexpr size_t kLanes = 4;

// Pages served over HTTP(S) only: other schemes have no origin of their own
// that a base address could give back.
std::string OriginOf(const char* uri) {
    if (uri == nullptr) return "";
    CPtr<GUri, g_uri_unref> parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
    if (!parsed) return "";
    const std::string scheme = g_uri_get_scheme(parsed.get());
    const char* host = g_uri_get_host(parsed.get());
    if ((scheme != "http" && scheme != "https") || host == nullptr || *host == '\0') return "";
    std::string origin = scheme + "://";
    const bool ipv6 = std::string_view(host).find(':') != std::string_view::npos;
    origin += ipv6 ? "[" + std::string(host) + "]" : std::string(host);
    const int port = g_uri_get_port(parsed.get());
    const int defaultPort = scheme == "http" ? 80 : 443;
    if (port > 0 && port != defaultPort) origin += ":" + std::to_string(port);
    return origin;
}

std::string StringProperty(JSCValue* object, const char* name) {
    const GRef<JSCValue> value = GRef<JSCValue>::Adopt(jsc_value_object_get_property(object, name));
    if (!value || !jsc_value_is_string(value.get())) return "";
    char* text = jsc_value_to_string(value.get());
    std::string copy = text != nullptr ? text : "";
    g_free(text);
    return copy;
}

size_t CountProperty(JSCValue* object, const char* name) {
    const GRef<JSCValue> value = GRef<JSCValue>::Adopt(jsc_value_object_get_property(object, name));
    return value && jsc_value_is_number(value.get()) ? static_cast<size_t>(jsc_value_to_int32(value.get())) : 0;
}

}  // namespace

// One Read or Restore. Its origins go through a few hidden views at once:
// a document of another site starts a web process of its own, and those
// starts are what a run of origins waits for.
struct SiteStorage::Lane {
    SiteStorage* owner = nullptr;
    GRef<WebKitWebView> view;
    size_t current = 0;
};

struct SiteStorage::Job {
    bool restore = false;
    std::vector<TWebBrowserOriginStorage> work;
    size_t next = 0;
    size_t finished = 0;
    // What each origin gave, in the order of work: an entry (read), the
    // origin (restored), or nothing.
    std::vector<std::optional<TWebBrowserOriginStorage>> found;
    TWebBrowserSiteStorage result;
    Answer answer;
    std::vector<std::unique_ptr<Lane>> lanes;
    gint64 started = 0;
};

SiteStorage::SiteStorage(WebKitWebView* view, GRef<WebKitNetworkSession> session, GRef<GCancellable> cancellable)
    : view_(view), session_(std::move(session)), cancellable_(std::move(cancellable)) {}

SiteStorage::~SiteStorage() {
    for (const auto& job : jobs_) {
        for (const auto& lane : job->lanes) g_signal_handlers_disconnect_by_data(lane->view.get(), lane.get());
    }
}

void SiteStorage::Watch(WebKitWebView* view) {
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer self) {
                         if (event == WEBKIT_LOAD_COMMITTED) {
                             static_cast<SiteStorage*>(self)->Remember(webkit_web_view_get_uri(v));
                         }
                     }),
                     this);
}

void SiteStorage::Remember(const char* uri) {
    const std::string origin = OriginOf(uri);
    if (!origin.empty() && std::find(origins_.begin(), origins_.end(), origin) == origins_.end()) {
        origins_.push_back(origin);
    }
}

void SiteStorage::Read(Answer answer) {
    auto job = std::make_unique<Job>();
    for (const auto& origin : origins_) job->work.push_back({origin, ""});
    job->answer = std::move(answer);
    jobs_.push_back(std::move(job));
    if (jobs_.size() == 1) StartNext();
}

void SiteStorage::Restore(std::vector<TWebBrowserOriginStorage> origins, Answer answer) {
    for (const auto& origin : origins) Remember((origin.Origin + "/").c_str());
    auto job = std::make_unique<Job>();
    job->restore = true;
    job->work = std::move(origins);
    job->answer = std::move(answer);
    jobs_.push_back(std::move(job));
    if (jobs_.size() == 1) StartNext();
}

void SiteStorage::Clear(std::function<void()> done) {
    struct Call {
        std::weak_ptr<SiteStorage> storage;
        std::function<void()> done;
    };
    webkit_website_data_manager_clear(
        webkit_network_session_get_website_data_manager(session_.get()),
        static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_LOCAL_STORAGE |
                                            WEBKIT_WEBSITE_DATA_INDEXEDDB_DATABASES),
        0, cancellable_.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<Call> call(static_cast<Call*>(data));
            GErrorHolder error;
            webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, error.out());
            if (error.Cancelled() || call->storage.expired()) return;
            if (error) g_warning("kessarvine: the browser could not clear its site data: %s", error.message());
            call->done();
        },
        new Call{weak_from_this(), std::move(done)});
}

void SiteStorage::StartNext() {
    if (jobs_.empty()) return;
    Job& job = *jobs_.front();
    job.started = g_get_monotonic_time();
    job.found.resize(job.work.size());
    if (job.work.empty()) {
        Finish();
        return;
    }
    const size_t lanes = std::min(job.work.size(), kLanes);
    for (size_t i = 0; i < lanes; ++i) {
        auto lane = std::make_unique<Lane>();
        lane->owner = this;
        // A view related to the browser's, never shown: its documents share
        // the storage of the browser's pages (the same network session), and
        // its loads are not the pages' loads. Related, it starts in the
        // browser's web process: a view of its own would start one first,
        // and that start holds up the main loop for hundreds of milliseconds.
        lane->view = GRef<WebKitWebView>::Adopt(
            WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view_, nullptr)));
        g_signal_connect(lane->view.get(), "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                             auto* l = static_cast<Lane*>(data);
                             if (event == WEBKIT_LOAD_FINISHED) l->owner->RunScript(*l);
                         }),
                         lane.get());
        job.lanes.push_back(std::move(lane));
    }
    for (const auto& lane : job.lanes) LoadNext(*lane);
}

void SiteStorage::LoadNext(Lane& lane) {
    Job& job = *jobs_.front();
    if (job.next == job.work.size()) return;
    lane.current = job.next++;
    webkit_web_view_load_html(lane.view.get(), kEmptyDocument, (job.work[lane.current].Origin + "/").c_str());
}

void SiteStorage::RunScript(Lane& lane) {
    Job& job = *jobs_.front();
    GVariant* arguments = nullptr;
    if (job.restore) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&builder, "{sv}", "state", g_variant_new_string(job.work[lane.current].State.c_str()));
        arguments = g_variant_builder_end(&builder);
    }
    struct Call {
        std::weak_ptr<SiteStorage> storage;
        Lane* lane;
    };
    webkit_web_view_call_async_javascript_function(
        lane.view.get(), (job.restore ? RestoreSiteStorageScript() : ReadSiteStorageScript()).c_str(), -1, arguments,
        kWorldName, nullptr, cancellable_.get(),
        [](GObject*, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<Call> call(static_cast<Call*>(data));
            if (const auto alive = call->storage.lock()) alive->ScriptAnswered(*call->lane, result);
        },
        new Call{weak_from_this(), &lane});
}

void SiteStorage::ScriptAnswered(Lane& lane, GAsyncResult* result) {
    if (jobs_.empty()) return;
    Job& job = *jobs_.front();
    GErrorHolder error;
    const GRef<JSCValue> value = GRef<JSCValue>::Adopt(
        webkit_web_view_call_async_javascript_function_finish(lane.view.get(), result, error.out()));
    if (error.Cancelled()) return;
    const std::string& origin = job.work[lane.current].Origin;
    if (error) {
        job.result.Failures.push_back(origin + ": " + error.message());
    } else if (job.restore) {
        job.found[lane.current] = TWebBrowserOriginStorage{origin, ""};
        job.result.Skipped += value && jsc_value_is_number(value.get()) ? jsc_value_to_int32(value.get()) : 0;
    } else {
        job.result.Skipped += CountProperty(value.get(), "skipped");
        std::string state = StringProperty(value.get(), "state");
        if (!state.empty()) job.found[lane.current] = TWebBrowserOriginStorage{origin, std::move(state)};
    }
    if (++job.finished == job.work.size()) {
        Finish();
    } else {
        LoadNext(lane);
    }
}

void SiteStorage::Finish() {
    // Answered from idle: the hidden view goes with its job, never inside
    // one of its own signals, and the caller never hears back before its
    // call returns.
    Glib::signal_idle().connect_once([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self || self->jobs_.empty()) return;
        std::unique_ptr<Job> job = std::move(self->jobs_.front());
        self->jobs_.pop_front();
        for (const auto& lane : job->lanes) g_signal_handlers_disconnect_by_data(lane->view.get(), lane.get());
        for (auto& found : job->found) {
            if (found) job->result.Origins.push_back(std::move(*found));
        }
        const double milliseconds = static_cast<double>(g_get_monotonic_time() - job->started) / 1e3;
        self->lastPerOrigin_ = job->work.empty() ? 0 : milliseconds / static_cast<double>(job->work.size());
        self->StartNext();
        job->answer(job->result);
    });
}
