#include "platform/ui/Worker.h"

#include <gio/gio.h>

#include <memory>

#include "platform/ui/Application.h"

namespace {

struct Job {
    std::function<void()> work;
    std::function<void(std::exception_ptr)> done;
    std::exception_ptr error;
};

}  // namespace

void RunOffMainLoop(std::function<void()> work, std::function<void(std::exception_ptr error)> done) {
    // The job goes to the thread as the task's data and is freed by the
    // answer, which GLib gives in the main context, where the task is made,
    // after the thread has returned.
    auto* job = new Job{std::move(work), std::move(done), nullptr};
    GTask* task = g_task_new(
        nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<Job> finished(static_cast<Job*>(data));
            static_cast<void>(g_task_propagate_boolean(G_TASK(result), nullptr));
            try {
                finished->done(finished->error);
            } catch (...) {
                HandleException(std::current_exception());
            }
        },
        job);
    g_task_set_task_data(task, job, nullptr);
    g_task_run_in_thread(task, [](GTask* running, gpointer, gpointer, GCancellable*) {
        auto* started = static_cast<Job*>(g_task_get_task_data(running));
        try {
            started->work();
        } catch (...) {
            started->error = std::current_exception();
        }
        g_task_return_boolean(running, TRUE);
    });
    g_object_unref(task);
}
