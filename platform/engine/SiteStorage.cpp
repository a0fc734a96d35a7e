#include "platform/engine/SiteStorage.h"

#include <glibmm/main.h>
#include <jsc/jsc.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/engine/SiteStorageScripts.h"
#include "platform/runtime/Errors.h"
#include "platform/ui/Application.h"
#include "platform/ui/Worker.h"

namespace {

// The scripts run in a world of their own, so nothing a page of the origin
// could have left in the main world's globals reaches them.
constexpr const char* kWorldName = "kessarvine-site-storage";
constexpr const char* kEmptyDocument = "<!DOCTYPE html><html></html>";
// Hidden views working at once: each origin of another site waits mostly for
// a web process to start, and more views than this only crowd two cores.
constexpr size_t kLanes = 4;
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
    try {
        if (answer) answer(storage);
    } catch (...) {
        HandleException(std::current_exception());
    }
}

TWebBrowserSiteStorage EveryOriginFailed(const std::vector<TWebBrowserOriginStorage>& origins,
                                         const std::string& reason) {
    TWebBrowserSiteStorage storage;
    for (const auto& origin : origins) storage.Failures.push_back({origin.Origin, reason});
    return storage;
}

}  // namespace

// Origins read on a worker thread, and what waits for them on the main loop.
// Only the worker writes the origins, before it ends; the main loop reads
// them after.
struct SiteStorage::Reading {
    std::vector<TWebBrowserOriginStorage> origins;
    std::exception_ptr error;
    bool read = false;
    // The turn was cut short before the read ended.
    bool cutShort = false;
    std::function<void()> then;

    void Finished(std::exception_ptr failure) {
        error = std::move(failure);
        read = true;
        if (then) std::exchange(then, nullptr)();
    }
    void WhenRead(std::function<void()> next) {
        then = std::move(next);
        if (read) std::exchange(then, nullptr)();
    }
};

// A hidden view that works through the job's origins one at a time. A
// document of another site starts a web process of its own, and those starts
// are what a run of origins waits for, so a few views work at once.
struct SiteStorage::Lane {
    SiteStorage* owner = nullptr;
    size_t index = 0;
    GRef<WebKitWebView> view;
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
        LetGoOfView();
    }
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
    // on using it after the handlers return.
    void LetGoOfView() {
        Answering();
        if (view) g_signal_handlers_disconnect_by_data(view.get(), this);
        ReleaseOnIdle(std::move(view));
    }
};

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
    std::vector<std::optional<TWebBrowserOriginStorage>> found;
    std::vector<std::optional<std::string>> failed;
    size_t skipped = 0;
    TWebBrowserSiteStorageAnswer answer;
    // Ends the job's turn among the browser's calls.
    std::function<void()> done;
    std::vector<std::unique_ptr<Lane>> lanes;
    gint64 started = 0;
    // Every origin has ended; the answer waits for idle.
    bool finishing = false;
    // Its turn was cut short while it waited behind another job.
    bool cutShort = false;
};

SiteStorage::SiteStorage(WebKitWebView* view, GRef<WebKitNetworkSession> session, GRef<GCancellable> cancellable,
                         std::shared_ptr<EngineCalls> calls)
    : view_(view), session_(std::move(session)), cancellable_(std::move(cancellable)), calls_(std::move(calls)) {}

SiteStorage::~SiteStorage() = default;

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
            // Every origin remembered by the time the turn comes.
            for (const auto& origin : self->origins_) job->work.push_back({origin, ""});
            job->answer = answer;
            job->done = std::move(done);
            self->Start(std::move(job));
        },
        [weak = weak_from_this(), number] {
            if (const auto self = weak.lock()) self->CutShort(number);
        });
}

void SiteStorage::Restore(std::vector<TWebBrowserOriginStorage> origins, TWebBrowserSiteStorageAnswer answer) {
    auto reading = std::make_shared<Reading>();
    reading->origins = std::move(origins);
    reading->read = true;
    RestoreWhenRead(reading, std::move(answer));
}

void SiteStorage::Restore(TWebBrowserReadOrigins read, TWebBrowserSiteStorageAnswer answer) {
    auto reading = std::make_shared<Reading>();
    RunOffMainLoop([reading, read = std::move(read)] { reading->origins = read(); },
                   [reading](std::exception_ptr error) { reading->Finished(std::move(error)); });
    // The read goes on beside the calls queued before this one; the turn,
    // once it comes, waits for it.
    RestoreWhenRead(reading, std::move(answer));
}

void SiteStorage::RestoreWhenRead(const std::shared_ptr<Reading>& reading, TWebBrowserSiteStorageAnswer answer) {
    const unsigned number = NextJobNumber();
    calls_->Hold(
        [weak = weak_from_this(), reading, number, answer = std::move(answer)](std::function<void()> done) {
            // The turn waits for the read at most kReadLimit: a read that
            // ends later is dropped.
            sigc::connection limit = Glib::signal_timeout().connect(
                [weak, reading, done] {
                    reading->then = nullptr;
                    done();
                    if (weak.expired()) return false;
                    HandleException(std::make_exception_ptr(
                        Exception("The site storage to restore was not read within " +
                                  std::to_string(kReadLimit.count()) + " s, and nothing of it was restored")));
                    return false;
                },
                static_cast<unsigned>(std::chrono::milliseconds(kReadLimit).count()));
            reading->WhenRead([weak, reading, number, answer, done = std::move(done), limit]() mutable {
                limit.disconnect();
                // The browser may have gone while the file was read.
                const auto self = weak.lock();
                if (!self) return;
                if (reading->error) {
                    done();
                    HandleException(reading->error);
                    return;
                }
                if (reading->cutShort) {
                    Answer(answer, EveryOriginFailed(reading->origins, kNetworkProcessStopped));
                    return;
                }
                auto job = std::make_unique<Job>();
                job->number = number;
                job->restore = true;
                job->work = std::move(reading->origins);
                for (const auto& origin : job->work) self->Remember((origin.Origin + "/").c_str());
                job->answer = answer;
                job->done = done;
                self->Start(std::move(job));
            });
        },
        [weak = weak_from_this(), reading, number] {
            reading->cutShort = true;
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
    job.started = g_get_monotonic_time();
    const size_t count = job.work.size();
    job.over.assign(count, false);
    job.tries.assign(count, 0);
    job.found.resize(count);
    job.failed.resize(count);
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
        NewView(*lane);
        job.lanes.push_back(std::move(lane));
    }
    for (const auto& lane : job.lanes) LoadNext(*lane);
}

void SiteStorage::NewView(Lane& lane) {
    lane.LetGoOfView();
    // A view related to the browser's, never shown: its documents share
    // the storage of the browser's pages (the same network session), and
    // its loads are not the pages' loads. Related, it starts in the
    // browser's web process: a view of its own would start one first, and
    // that start holds up the main loop for hundreds of milliseconds.
    lane.view =
        GRef<WebKitWebView>::Adopt(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view_, nullptr)));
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
                                 waited->owner->NotAnswering();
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
    if (job.next == job.work.size()) return;
    lane.current = job.next++;
    Load(lane);
}

void SiteStorage::Load(Lane& lane) {
    Job& job = *jobs_.front();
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
        OriginFailed(lane, "its empty document did not load: " + lane.loadFailure);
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
        OriginFailed(lane, error.message());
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
    // The view goes with whatever of the ended process's loads it still
    // reports; a new one starts a new process.
    NewView(lane);
    if (job.tries[lane.current] < kTries) {
        Load(lane);
    } else {
        OriginFailed(lane, kPageProcessEnded);
    }
}

void SiteStorage::TimedOut(Lane& lane) {
    // The storage lives in the network process: it may be the one that
    // stopped answering.
    calls_->CheckNetworkProcess();
    OriginFailed(lane, WithinLimit(kOriginLimit));
}

void SiteStorage::NotAnswering() {
    const Job& job = *jobs_.front();
    if (job.finishing) return;
    // A page process may wait for the network process too.
    calls_->CheckNetworkProcess();
    // Every origin left would wait for the same page process.
    FailEveryOriginLeft(kPageProcessNotAnswering);
}

void SiteStorage::OriginFailed(Lane& lane, const std::string& reason) {
    Job& job = *jobs_.front();
    job.failed[lane.current] = reason;
    lane.Stop();
    // Whatever the view still does for the failed origin stays with it.
    NewView(lane);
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
        TWebBrowserSiteStorage result;
        result.Skipped = job->skipped;
        for (size_t i = 0; i < job->work.size(); ++i) {
            if (job->failed[i]) {
                result.Failures.push_back({job->work[i].Origin, *job->failed[i]});
            } else if (job->found[i]) {
                result.Origins.push_back(std::move(*job->found[i]));
            }
        }
        const double milliseconds = static_cast<double>(g_get_monotonic_time() - job->started) / 1e3;
        self->lastPerOrigin_ = job->work.empty() ? 0 : milliseconds / static_cast<double>(job->work.size());
        self->StartNext();
        job->done();
        Answer(job->answer, result);
    });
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
