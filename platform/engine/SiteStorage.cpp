#include "platform/engine/SiteStorage.h"

#include <glibmm/main.h>
#include <jsc/jsc.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <utility>

#include "platform/engine/SiteStorageScripts.h"
#include "platform/runtime/Errors.h"
#include "platform/ui/Application.h"

namespace {

// The scripts run in a world of their own, so nothing a page of the origin
// could have left in the main world's globals reaches them.
constexpr const char* kWorldName = "kessarvine-site-storage";
constexpr const char* kEmptyDocument = "<!DOCTYPE html><html></html>";
// Hidden views working at once, each in a page process of its own.
constexpr size_t kLanes = 2;
// A page process can end under an origin's work for reasons of its own (the
// user's page crashed): the origin is tried once more in a new one. Ending
// twice, the work itself is the likelier cause.
constexpr int kTries = 2;

constexpr const char* kNetworkProcessStopped = "the browser's network process stopped, and the storage with it";
constexpr const char* kPageProcessEnded = "the browser's page process ended";
constexpr const char* kPageProcessNotAnswering = "the browser's page process is not answering";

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

// The site the engine gives page processes to: the registrable domain
// (example.co.uk for app.example.co.uk), or the host where there is none (an
// address, localhost).
std::string SiteOf(const std::string& origin) {
    CPtr<GUri, g_uri_unref> parsed(g_uri_parse(origin.c_str(), G_URI_FLAGS_NONE, nullptr));
    const char* host = parsed ? g_uri_get_host(parsed.get()) : nullptr;
    if (host == nullptr) return origin;
    const char* base = soup_tld_get_base_domain(host, nullptr);
    return base != nullptr ? base : host;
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

std::string WithinLimit(std::chrono::seconds limit) {
    return "it did not answer within " + std::to_string(limit.count()) + " s";
}

// The answer is application code (a save that writes a file): an error in it
// must not unwind through the engine's C frames.
void Answer(const TWebBrowserSiteStorageAnswer& answer, const TWebBrowserSiteStorage& storage) {
    CallHandler(answer, storage);
}

}  // namespace

// A hidden view that works through the job's origins one at a time. A
// document of another site starts a web process of its own, and those starts
// are what a run of origins waits for, so a few views work at once.
struct SiteStorage::Lane {
    SiteStorage* owner = nullptr;
    size_t index = 0;
    GRef<WebKitWebView> view;
    // The site whose origins the view's process serves, and whether that is
    // the process of the page the browser shows.
    std::string site;
    bool related = false;
    // The origin worked on, while busy; its attempt, so that an answer for an
    // earlier one is told apart.
    bool busy = false;
    size_t current = 0;
    unsigned attempt = 0;
    // Why the empty document did not load; told with the load's end.
    std::string loadFailure;
    GRef<GCancellable> script;
    guint timer = 0;
    // Runs while the engine finds the view's page process not answering.
    guint notAnswering = 0;

    Lane() = default;
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;
    ~Lane() {
        Stop();
        LetGoOfView(true);
    }
    // Whether the view's process is the lane's own, to end with the view.
    bool OwnProcess() const { return !related; }
    void Answering() {
        if (notAnswering != 0) g_source_remove(notAnswering);
        notAnswering = 0;
    }
    // The origin's work ends: its timer and its script call with it.
    void Stop() {
        busy = false;
        if (timer != 0) g_source_remove(timer);
        timer = 0;
        if (script) g_cancellable_cancel(script.get());
        script = {};
    }
    // The view may be telling one of its signals now, and the engine goes
    // on using it after the handlers return. A view whose process is stuck
    // ends it first: a process the engine still waits on would stay.
    void LetGoOfView(bool endProcess = false) {
        Answering();
        if (!view) return;
        g_signal_handlers_disconnect_by_data(view.get(), this);
        // The process of the page the browser shows stays, whatever.
        if (endProcess && !related) webkit_web_view_terminate_web_process(view.get());
        ReleaseOnIdle(std::move(view));
    }
};

// One Read or Restore in its turn among the browser's calls: the origins to
// work through (Lanes take them in order), what came of each, and the answer
// it owes. Jobs wait in jobs_; the first is the one under way.
struct SiteStorage::Job {
    unsigned number = 0;
    bool restore = false;
    std::vector<TWebBrowserOriginStorage> work;
    size_t next = 0;
    size_t ended = 0;
    // For each origin of work: whether its work ended, how often it was
    // tried, and what it gave: an entry (read), the origin (restored), a
    // failure, or nothing.
    std::vector<bool> over;
    std::vector<int> tries;
    // The order the origins are worked on: a site's origins one after
    // another, so that its views can serve them all.
    std::vector<size_t> order;
    std::vector<std::optional<TWebBrowserOriginStorage>> found;
    std::vector<std::optional<std::string>> failed;
    size_t skipped = 0;
    TWebBrowserSiteStorageAnswer answer;
    // Ends the job's turn among the browser's calls.
    std::function<void()> done;
    std::vector<std::unique_ptr<Lane>> lanes;
    // Every origin has ended; the answer waits for idle.
    bool finishing = false;
    // Its turn was cut short while it waited behind another job.
    bool cutShort = false;
    // A read's origins that cannot have changed since they were last read,
    // as they were then; they are part of its answer.
    std::vector<TWebBrowserOriginStorage> unchanged;
    // The site of the page the browser shows as the job starts.
    std::string shownSite;
};

SiteStorage::SiteStorage(WebKitWebView* view, GRef<WebKitNetworkSession> session, GRef<GCancellable> cancellable,
                         std::shared_ptr<EngineCalls> calls)
    : view_(view), session_(std::move(session)), cancellable_(std::move(cancellable)), calls_(std::move(calls)) {}

SiteStorage::~SiteStorage() = default;

namespace {

// The site a watched view shows, kept on the view: when it commits another
// page or goes, the page it leaves may still have written as it went (on
// pagehide, on unload), after the last read.
struct ShownOnView {
    std::weak_ptr<SiteStorage> storage;
    std::string site;
};
constexpr const char* kShownOnView = "kessarvine-site-storage-shown";

}  // namespace

void SiteStorage::Watch(WebKitWebView* view) {
    watched_.push_back(std::make_unique<GWeak<WebKitWebView>>(view));
    g_object_set_data_full(G_OBJECT(view), kShownOnView, new ShownOnView{weak_from_this(), ""}, [](gpointer data) {
        std::unique_ptr<ShownOnView> shown(static_cast<ShownOnView*>(data));
        const auto storage = shown->storage.lock();
        if (storage && !shown->site.empty()) storage->changedSites_.insert(shown->site);
    });
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer self) {
                         if (event != WEBKIT_LOAD_COMMITTED) return;
                         auto* storage = static_cast<SiteStorage*>(self);
                         const char* uri = webkit_web_view_get_uri(v);
                         storage->Remember(uri);
                         auto* shown = static_cast<ShownOnView*>(g_object_get_data(G_OBJECT(v), kShownOnView));
                         if (!shown->site.empty()) storage->changedSites_.insert(shown->site);
                         // Its frames of the same site share that site's
                         // storage, unpartitioned: every origin of the site
                         // is read again.
                         const std::string origin = OriginOf(uri);
                         shown->site = origin.empty() ? "" : SiteOf(origin);
                         if (!shown->site.empty()) storage->changedSites_.insert(shown->site);
                     }),
                     this);
}

void SiteStorage::Remember(const char* uri) {
    const std::string origin = OriginOf(uri);
    if (!origin.empty() && std::find(origins_.begin(), origins_.end(), origin) == origins_.end()) {
        origins_.push_back(origin);
    }
}

std::string SiteStorage::ShownSite() const {
    const std::string origin = OriginOf(webkit_web_view_get_uri(view_));
    return origin.empty() ? "" : SiteOf(origin);
}

// The sites the watched views show now: their pages may change the storage
// at any time.
std::vector<std::string> SiteStorage::OpenSites() {
    std::vector<std::string> sites;
    std::erase_if(watched_, [](const auto& watched) { return !watched->Get(); });
    for (const auto& watched : watched_) {
        const auto view = watched->Get();
        const std::string origin = OriginOf(webkit_web_view_get_uri(view.get()));
        if (!origin.empty()) sites.push_back(SiteOf(origin));
    }
    return sites;
}

void SiteStorage::NetworkProcessLost() {
    // Nothing is known to be kept any more: what a Save finds is what the
    // new process holds.
    known_.clear();
}

namespace {

// A job waiting for its turn, or under way, numbered so that a turn cut
// short finds its own.
unsigned NextJobNumber() {
    static unsigned last = 0;
    return ++last;
}

}  // namespace

void SiteStorage::Read(TWebBrowserSiteStorageAnswer answer) {
    const unsigned number = NextJobNumber();
    calls_->Hold(
        [weak = weak_from_this(), number, answer = std::move(answer)](std::function<void()> done) {
            const auto self = weak.lock();
            if (!self) return;
            auto job = std::make_unique<Job>();
            job->number = number;
            // Every origin remembered by the time the turn comes that can
            // have changed; the others as they were.
            std::set<std::string> changing = self->changedSites_;
            for (const auto& site : self->OpenSites()) changing.insert(site);
            for (const auto& origin : self->origins_) {
                const auto known = self->known_.find(origin);
                if (known == self->known_.end() || changing.count(SiteOf(origin)) != 0) {
                    job->work.push_back({origin, ""});
                } else if (!known->second.empty()) {
                    job->unchanged.push_back({origin, known->second});
                }
            }
            // Commits from now on are news to the next read.
            self->changedSites_.clear();
            job->answer = answer;
            job->done = std::move(done);
            self->Start(std::move(job));
        },
        [weak = weak_from_this(), number] {
            if (const auto self = weak.lock()) self->CutShort(number);
        });
}

void SiteStorage::Restore(std::vector<TWebBrowserOriginStorage> origins, TWebBrowserSiteStorageAnswer answer) {
    const unsigned number = NextJobNumber();
    calls_->Hold(
        [weak = weak_from_this(), number, origins = std::move(origins),
         answer = std::move(answer)](std::function<void()> done) mutable {
            const auto self = weak.lock();
            if (!self) return;
            auto job = std::make_unique<Job>();
            job->number = number;
            job->restore = true;
            job->work = std::move(origins);
            for (const auto& origin : job->work) self->Remember((origin.Origin + "/").c_str());
            job->answer = std::move(answer);
            job->done = std::move(done);
            self->Start(std::move(job));
        },
        [weak = weak_from_this(), number] {
            if (const auto self = weak.lock()) self->CutShort(number);
        });
}

void SiteStorage::CutShort(unsigned number) {
    const auto job =
        std::find_if(jobs_.begin(), jobs_.end(), [number](const auto& queued) { return queued->number == number; });
    if (job == jobs_.end() || (*job)->finishing) return;
    if (job == jobs_.begin()) {
        FailEveryOriginLeft(kNetworkProcessStopped);
    } else {
        // It waits behind one that ends on idle; it ends as it starts.
        (*job)->cutShort = true;
    }
}

void SiteStorage::Start(std::unique_ptr<Job> job) {
    jobs_.push_back(std::move(job));
    if (jobs_.size() == 1) StartNext();
}

void SiteStorage::StartNext() {
    if (jobs_.empty()) return;
    Job& job = *jobs_.front();
    const size_t count = job.work.size();
    job.over.assign(count, false);
    job.tries.assign(count, 0);
    job.found.resize(count);
    job.failed.resize(count);
    job.shownSite = ShownSite();
    job.order.resize(count);
    std::iota(job.order.begin(), job.order.end(), 0);
    std::stable_sort(job.order.begin(), job.order.end(),
                     [&job](size_t a, size_t b) { return SiteOf(job.work[a].Origin) < SiteOf(job.work[b].Origin); });
    if (job.cutShort) {
        FailEveryOriginLeft(kNetworkProcessStopped);
        return;
    }
    if (count == 0) {
        Finish();
        return;
    }
    for (size_t i = 0; i < std::min(count, kLanes); ++i) {
        auto lane = std::make_unique<Lane>();
        lane->owner = this;
        lane->index = i;
        job.lanes.push_back(std::move(lane));
    }
    for (const auto& lane : job.lanes) LoadNext(*lane);
}

void SiteStorage::NewView(Lane& lane, bool related) {
    lane.LetGoOfView();
    lane.related = related;
    // A view never shown: its documents share the storage of the browser's
    // pages (the same network session), and its loads are not the pages'
    // loads. For the site of the page the browser shows, it is related to
    // the browser's view and works in that page's process, which is there
    // already. For any other site it is related to no view: its first
    // document stays in the page process started for it, which ends with
    // it. (A related view's document of another site makes the engine start
    // a process for that site and keep it: a process per site, dozens alive
    // at once, and left behind.)
    lane.view = GRef<WebKitWebView>::Adopt(
        WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view_, nullptr)
                                : g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session_.get(), "web-context",
                                               webkit_web_view_get_context(view_), nullptr)));
    g_signal_connect(lane.view.get(), "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         auto* l = static_cast<Lane*>(data);
                         if (event == WEBKIT_LOAD_FINISHED && l->busy) l->owner->LoadEnded(*l);
                     }),
                     &lane);
    // Told before the load's end.
    g_signal_connect(lane.view.get(), "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) -> gboolean {
                         static_cast<Lane*>(data)->loadFailure = error != nullptr ? error->message : "unknown error";
                         return TRUE;
                     }),
                     &lane);
    g_signal_connect(lane.view.get(), "notify::is-web-process-responsive",
                     G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer data) {
                         auto* l = static_cast<Lane*>(data);
                         l->Answering();
                         if (webkit_web_view_get_is_web_process_responsive(v)) return;
                         l->notAnswering = g_timeout_add_full(
                             G_PRIORITY_DEFAULT,
                             static_cast<guint>(std::chrono::milliseconds(kNotAnsweringLimit).count()),
                             [](gpointer self) -> gboolean {
                                 auto* waited = static_cast<Lane*>(self);
                                 waited->notAnswering = 0;
                                 waited->owner->NotAnswering(*waited);
                                 return G_SOURCE_REMOVE;
                             },
                             l, nullptr);
                     }),
                     &lane);
    g_signal_connect(lane.view.get(), "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                         auto* l = static_cast<Lane*>(data);
                         if (l->busy) l->owner->PageProcessEnded(*l);
                     }),
                     &lane);
}

// Lanes belong to the job under way, which is always the first: a job's
// lanes are made as it starts and go as it is finished.
void SiteStorage::LoadNext(Lane& lane) {
    Job& job = *jobs_.front();
    if (job.next >= job.order.size()) return;
    lane.current = job.order[job.next++];
    Load(lane);
}

void SiteStorage::Load(Lane& lane) {
    Job& job = *jobs_.front();
    // A document of another site would make the engine move the view to a
    // new process and keep the old one: a site's origins share a view, and
    // another site gets a view of its own, and the old one's process ends.
    const std::string site = SiteOf(job.work[lane.current].Origin);
    const bool related = site == job.shownSite;
    if (!lane.view || lane.site != site || lane.related != related) {
        lane.LetGoOfView(true);
        NewView(lane, related);
        lane.site = site;
    }
    ++job.tries[lane.current];
    ++lane.attempt;
    lane.busy = true;
    lane.loadFailure.clear();
    lane.timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::chrono::milliseconds(kOriginLimit).count()),
        [](gpointer data) -> gboolean {
            auto* l = static_cast<Lane*>(data);
            // The source goes when this returns.
            l->timer = 0;
            l->owner->TimedOut(*l);
            return G_SOURCE_REMOVE;
        },
        &lane, nullptr);
    webkit_web_view_load_html(lane.view.get(), kEmptyDocument, (job.work[lane.current].Origin + "/").c_str());
}

void SiteStorage::LoadEnded(Lane& lane) {
    if (lane.loadFailure.empty()) {
        RunScript(lane);
    } else {
        OriginFailed(lane, "its empty document did not load: " + lane.loadFailure, false);
    }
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
        unsigned job;
        size_t lane;
        unsigned attempt;
    };
    lane.script = GRef<GCancellable>::Adopt(g_cancellable_new());
    webkit_web_view_call_async_javascript_function(
        lane.view.get(), (job.restore ? RestoreSiteStorageScript() : ReadSiteStorageScript()).c_str(), -1, arguments,
        kWorldName, nullptr, lane.script.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<Call> call(static_cast<Call*>(data));
            GErrorHolder error;
            const GRef<JSCValue> value = GRef<JSCValue>::Adopt(
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
            // An answer for work that has ended another way is no answer.
            const auto self = call->storage.lock();
            if (!self || error.Cancelled() || self->jobs_.empty()) return;
            Job& current = *self->jobs_.front();
            if (current.number != call->job || current.finishing) return;
            Lane& answered = *current.lanes[call->lane];
            if (!answered.busy || answered.attempt != call->attempt) return;
            self->ScriptAnswered(answered, value.get(), error);
        },
        new Call{weak_from_this(), job.number, lane.index, lane.attempt});
}

void SiteStorage::ScriptAnswered(Lane& lane, JSCValue* value, const GErrorHolder& error) {
    Job& job = *jobs_.front();
    const std::string& origin = job.work[lane.current].Origin;
    if (error) {
        OriginFailed(lane, error.message(), false);
        return;
    }
    if (job.restore) {
        job.found[lane.current] = TWebBrowserOriginStorage{origin, ""};
        job.skipped += value != nullptr && jsc_value_is_number(value) ? jsc_value_to_int32(value) : 0;
    } else {
        job.skipped += CountProperty(value, "skipped");
        std::string state = StringProperty(value, "state");
        if (!state.empty()) job.found[lane.current] = TWebBrowserOriginStorage{origin, std::move(state)};
    }
    OriginEnded(lane);
}

void SiteStorage::PageProcessEnded(Lane& lane) {
    Job& job = *jobs_.front();
    lane.Stop();
    // The next try has a view, and a process, of its own.
    lane.LetGoOfView();
    if (job.tries[lane.current] < kTries) {
        Load(lane);
    } else {
        OriginFailed(lane, kPageProcessEnded, false);
    }
}

void SiteStorage::TimedOut(Lane& lane) {
    // The storage lives in the network process: it may be the one that
    // stopped answering.
    calls_->CheckNetworkProcess();
    OriginFailed(lane, WithinLimit(kOriginLimit), true);
}

void SiteStorage::NotAnswering(Lane& lane) {
    Job& job = *jobs_.front();
    if (job.finishing || !lane.busy) return;
    // A page process may wait for the network process too.
    calls_->CheckNetworkProcess();
    if (!lane.related) {
        OriginFailed(lane, kPageProcessNotAnswering, true);
        return;
    }
    // The shown page's process: the site's other origins would wait for it
    // as well.
    const std::string site = lane.site;
    for (size_t i = 0; i < job.work.size(); ++i) {
        if (job.over[i] || SiteOf(job.work[i].Origin) != site) continue;
        job.failed[i] = kPageProcessNotAnswering;
        job.over[i] = true;
        ++job.ended;
        for (const auto& other : job.lanes) {
            if (other->busy && other->current == i) {
                other->Stop();
                other->LetGoOfView();
            }
        }
    }
    job.order.erase(std::remove_if(job.order.begin() + static_cast<std::ptrdiff_t>(job.next), job.order.end(),
                                   [&job](size_t i) { return job.over[i]; }),
                    job.order.end());
    if (job.ended == job.work.size()) {
        Finish();
        return;
    }
    for (const auto& other : job.lanes) {
        if (!other->busy) LoadNext(*other);
    }
}

void SiteStorage::OriginFailed(Lane& lane, const std::string& reason, bool stuck) {
    Job& job = *jobs_.front();
    job.failed[lane.current] = reason;
    lane.Stop();
    // A process stuck in the origin's work would stay: it goes. Any other
    // failure leaves the view in a state of its own too: the next origin
    // gets a new one.
    lane.LetGoOfView(stuck);
    OriginEnded(lane);
}

void SiteStorage::OriginEnded(Lane& lane) {
    Job& job = *jobs_.front();
    lane.Stop();
    job.over[lane.current] = true;
    if (++job.ended == job.work.size()) {
        Finish();
    } else {
        LoadNext(lane);
    }
}

void SiteStorage::FailEveryOriginLeft(const std::string& reason) {
    Job& job = *jobs_.front();
    for (const auto& lane : job.lanes) lane->Stop();
    for (size_t i = 0; i < job.work.size(); ++i) {
        if (!job.over[i]) job.failed[i] = reason;
    }
    job.over.assign(job.work.size(), true);
    job.next = job.ended = job.work.size();
    Finish();
}

void SiteStorage::Finish() {
    jobs_.front()->finishing = true;
    // Answered from idle: the hidden views go with their job, never inside
    // one of their own signals, and the caller never hears back before its
    // call returns.
    Glib::signal_idle().connect_once([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self || self->jobs_.empty()) return;
        const std::unique_ptr<Job> job = std::move(self->jobs_.front());
        self->jobs_.pop_front();
        job->lanes.clear();
        self->Learn(*job);
        TWebBrowserSiteStorage result;
        result.Skipped = job->skipped;
        for (size_t i = 0; i < job->work.size(); ++i) {
            if (job->failed[i]) {
                result.Failures.push_back({job->work[i].Origin, *job->failed[i]});
            } else if (job->found[i]) {
                result.Origins.push_back(std::move(*job->found[i]));
            }
        }
        // In the order the origins were first seen, as a full read gives them.
        result.Origins.insert(result.Origins.end(), job->unchanged.begin(), job->unchanged.end());
        const auto seen = [&self](const TWebBrowserOriginStorage& entry) {
            return std::find(self->origins_.begin(), self->origins_.end(), entry.Origin) - self->origins_.begin();
        };
        std::stable_sort(result.Origins.begin(), result.Origins.end(),
                         [&seen](const auto& a, const auto& b) { return seen(a) < seen(b); });
        if (!job->restore) self->lastRead_ = job->work.size();
        self->StartNext();
        job->done();
        Answer(job->answer, result);
    });
}

// What the job found out about each origin it worked on: what it held then,
// or, where it failed, nothing known (the next read tries it again).
void SiteStorage::Learn(const Job& job) {
    for (size_t i = 0; i < job.work.size(); ++i) {
        const std::string& origin = job.work[i].Origin;
        if (job.failed[i]) {
            known_.erase(origin);
            if (!job.restore) changedSites_.insert(SiteOf(origin));
        } else if (job.restore) {
            known_[origin] = job.work[i].State;
        } else {
            known_[origin] = job.found[i] ? job.found[i]->State : "";
        }
    }
}

void SiteStorage::Clear() {
    // The storage goes with a lost network process: a turn cut short has
    // nothing left to clear.
    calls_->Hold(
        [weak = weak_from_this()](std::function<void()> done) {
            if (const auto self = weak.lock()) self->StartClear(std::move(done));
        },
        [] {});
}

void SiteStorage::StartClear(std::function<void()> done) {
    // Every origin holds nothing now: the user asked for it to go, so even
    // after a clear that failed a Save keeps nothing of it.
    for (const auto& origin : origins_) known_[origin] = "";
    // Shared by the engine's answer and the limit: whichever comes first
    // ends the turn. The call keeps the session alive until the engine has
    // let go of it.
    struct Clearing {
        std::function<void()> done;
        std::weak_ptr<EngineCalls> calls;
        guint timer = 0;
        void End(const std::string& failure) {
            if (!done) return;
            if (timer != 0) g_source_remove(timer);
            timer = 0;
            std::exchange(done, nullptr)();
            if (!failure.empty()) {
                HandleException(std::make_exception_ptr(
                    Exception("The browser could not clear the site storage of its pages: " + failure)));
            }
        }
    };
    struct Call {
        std::shared_ptr<Clearing> clearing;
        GRef<WebKitNetworkSession> session;
        ~Call() { ReleaseOnIdle(std::move(session)); }
    };
    auto clearing = std::make_shared<Clearing>();
    clearing->done = std::move(done);
    clearing->calls = calls_;
    clearing->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::chrono::milliseconds(kClearLimit).count()),
        [](gpointer data) -> gboolean {
            const auto& c = *static_cast<std::shared_ptr<Clearing>*>(data);
            c->timer = 0;
            // Clearing is the network process's work alone.
            const auto calls = c->calls.lock();
            if (calls) calls->CheckNetworkProcess();
            // A browser that has gone has no storage left to clear.
            c->End(calls ? WithinLimit(kClearLimit) : "");
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Clearing>(clearing),
        [](gpointer data) { delete static_cast<std::shared_ptr<Clearing>*>(data); });
    // An answer after the limit changes nothing.
    webkit_website_data_manager_clear(
        webkit_network_session_get_website_data_manager(session_.get()),
        static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_LOCAL_STORAGE |
                                            WEBKIT_WEBSITE_DATA_INDEXEDDB_DATABASES),
        0, cancellable_.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<Call> call(static_cast<Call*>(data));
            GErrorHolder error;
            webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, error.out());
            // Cancelled: the browser went, and its storage with it.
            call->clearing->End(error && !error.Cancelled() ? error.message() : "");
        },
        new Call{clearing, session_});
}
