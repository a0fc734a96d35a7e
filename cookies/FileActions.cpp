#include "cookies/FileActions.h"

#include <deque>
#include <optional>
#include <utility>

#include "cookies/SavedFiles.h"
#include "cookies/SiteStorageFile.h"
#include "platform/runtime/Errors.h"

namespace {

// One click's file work: it may start once ready() holds and every action
// before it has ended. work runs away from the main loop and touches only
// what the action holds; ended runs on the main loop after it.
struct Action {
    std::function<bool()> ready = [] { return true; };
    std::function<void()> work;
    std::function<void(const std::exception_ptr& error)> ended;
};

// What a Save gathers from the browser, and what came of writing it.
struct SaveWork {
    std::string cookieFile;
    TFormatSettings format;
    std::optional<std::vector<TWebBrowserCookie>> cookies{};
    std::optional<TWebBrowserSiteStorage> storage{};
    TSaveOutcome outcome{};
};

// What a Load read: the cookie file, and the storage file's origins when
// there is one (or why it could not be read).
struct LoadWork {
    TCookieFileForLoad cookies;
    std::optional<std::vector<TWebBrowserOriginStorage>> origins;
    std::exception_ptr storageError;
};

}  // namespace

struct TCookieFileActions::State : std::enable_shared_from_this<State> {
    explicit State(Setup s) : setup(std::move(s)) {}

    Setup setup;
    std::deque<std::shared_ptr<Action>> queue;
    bool running = false;
    // Saves whose cookies have not come yet, in the order asked.
    std::deque<std::shared_ptr<SaveWork>> awaitingCookies;
    // Answers of restores not yet come.
    int restoresAwaited = 0;

    void Push(std::shared_ptr<Action> action) {
        queue.push_back(std::move(action));
        Next();
    }

    void Next() {
        if (running || queue.empty() || !queue.front()->ready()) return;
        running = true;
        const std::shared_ptr<Action> action = queue.front();
        try {
            setup.runAway([action] { action->work(); },
                          [weak = weak_from_this(), action](const std::exception_ptr& error) {
                              const auto self = weak.lock();
                              if (!self) return;
                              self->queue.pop_front();
                              self->running = false;
                              try {
                                  action->ended(error);
                              } catch (...) {
                                  self->setup.reportError(MessageOf(std::current_exception()));
                              }
                              self->Next();
                          });
        } catch (...) {
            // Not started: it may be tried again at the next click.
            running = false;
            throw;
        }
    }

    void Log(const std::string& line) const { setup.log->AppendLine(line); }

    // Asks for the site storage of a Save and queues its file work; the
    // cookies come with it, or later to CookiesListed.
    void StartSave(const std::shared_ptr<SaveWork>& save) {
        setup.browser->ReadSiteStorage([weak = weak_from_this(), save](const TWebBrowserSiteStorage& storage) {
            save->storage = storage;
            if (const auto self = weak.lock()) self->Next();
        });
        if (!save->cookies) awaitingCookies.push_back(save);
        auto action = std::make_shared<Action>();
        action->ready = [save] { return save->cookies && save->storage; };
        action->work = [save] {
            save->outcome = WriteSaveFiles(save->cookieFile, *save->cookies, save->format, *save->storage);
        };
        action->ended = [this, save](const std::exception_ptr& error) {
            if (error) std::rethrow_exception(error);
            if (!save->outcome.savedLine.empty()) Log(save->outcome.savedLine);
            if (!save->outcome.problem.empty()) setup.reportError(save->outcome.problem);
        };
        Push(std::move(action));
    }

    void Restore(std::vector<TWebBrowserOriginStorage> origins) {
        ++restoresAwaited;
        setup.browser->RestoreSiteStorage(
            std::move(origins), [weak = weak_from_this()](const TWebBrowserSiteStorage& storage) {
                const auto self = weak.lock();
                if (!self) return;
                --self->restoresAwaited;
                self->Log(SiteStorageLoadedLine(storage.Origins.size(), storage.Skipped));
                if (!storage.Failures.empty())
                    self->setup.reportError(OriginFailuresMessage("loaded", storage.Failures));
            });
    }
};

TCookieFileActions::TCookieFileActions(Setup setup) : state_(std::make_shared<State>(std::move(setup))) {}

// Work under way away from the main loop ends on its own; its end finds no
// state and is dropped.
TCookieFileActions::~TCookieFileActions() = default;

void TCookieFileActions::Save(const std::string& cookieFile, const TFormatSettings& format) {
    state_->setup.browser->ListCookies();
    state_->StartSave(std::make_shared<SaveWork>(SaveWork{.cookieFile = cookieFile, .format = format}));
}

void TCookieFileActions::CookiesListed(std::vector<TWebBrowserCookie> cookies, const std::string& cookieFile,
                                       const TFormatSettings& format) {
    if (state_->awaitingCookies.empty()) {
        state_->StartSave(std::make_shared<SaveWork>(
            SaveWork{.cookieFile = cookieFile, .format = format, .cookies = std::move(cookies)}));
        return;
    }
    state_->awaitingCookies.front()->cookies = std::move(cookies);
    state_->awaitingCookies.pop_front();
    state_->Next();
}

void TCookieFileActions::Load(const std::string& cookieFile, const TFormatSettings& format) {
    const unsigned place = state_->setup.browser->KeepPlace();
    auto load = std::make_shared<LoadWork>();
    auto action = std::make_shared<Action>();
    action->work = [load, file = cookieFile] {
        load->cookies = ReadCookieFileForLoad(file);
        // A damaged storage file does not keep the cookies from loading.
        try {
            load->origins = ReadSiteStorageFile(SiteStorageFilePath(file));
        } catch (...) {
            load->storageError = std::current_exception();
        }
    };
    action->ended = [state = state_.get(), load, place, file = cookieFile, format](const std::exception_ptr& error) {
        // The cookies, then the site storage, so that the storage goes to
        // the browser once they are confirmed and before any later
        // navigation goes. A cookie file that stops the load keeps the
        // storage from loading too.
        state->setup.browser->FillPlace(place, [&] {
            if (error) std::rethrow_exception(error);
            AddReadCookies(file, load->cookies, format, state->setup.nowUtc(), *state->setup.browser,
                           *state->setup.log);
            if (load->origins) state->Restore(std::move(*load->origins));
        });
        if (load->storageError) state->setup.reportError(MessageOf(load->storageError));
    };
    state_->Push(std::move(action));
}

void TCookieFileActions::Delete(const std::string& cookieFile) {
    state_->setup.browser->DeleteAllCookies();
    state_->setup.browser->ClearSiteStorage();
    auto action = std::make_shared<Action>();
    action->work = [file = cookieFile] { DeleteSavedFiles(file); };
    action->ended = [](const std::exception_ptr& error) {
        if (error) std::rethrow_exception(error);
    };
    state_->Push(std::move(action));
}

bool TCookieFileActions::Idle() const {
    return state_->queue.empty() && !state_->running && state_->restoresAwaited == 0;
}
