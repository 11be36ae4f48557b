#include "file_work.hpp"

#include <gio/gio.h>

#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

#include "os/os.hpp"

namespace velnor {
namespace {

std::mutex save_mutex;

struct Job {
    std::unique_ptr<FileWork> work;
    std::function<void(FileWork&)> done;
};

void run(GTask* task, gpointer /*source*/, gpointer data, GCancellable* /*cancellable*/) noexcept
{
    FileWork& work = *static_cast<Job*>(data)->work;
    try {
        if (work.kind == FileWork::Kind::Read) {
            auto file = os::open_for_reading(work.path, command::max_file_bytes);
            if (!file) {
                work.failure = file.error().message;
            } else if (file->size()) {
                work.opened.emplace(std::move(*file));
            } else {
                auto bytes = os::read_rest(*file, command::max_file_bytes);
                if (bytes) {
                    work.output = std::move(*bytes);
                } else {
                    work.failure = bytes.error().message;
                }
            }
        } else {
            const std::scoped_lock lock(save_mutex);
            const std::vector<std::string_view> pieces(work.input.begin(), work.input.end());
            auto written = os::write_file_atomic(work.path, pieces);
            work.input.clear(); // the body is not needed any more
            work.input.shrink_to_fit();
            if (!written) {
                work.failure = written.error().message;
            }
        }
    } catch (const std::exception& error) {
        work.failure = error.what(); // in practice a failed allocation for a huge file
    } catch (...) {
        work.failure = "internal error";
    }
    g_task_return_boolean(task, TRUE);
}

void finished(GObject* /*source*/, GAsyncResult* /*result*/, gpointer data) noexcept
{
    std::unique_ptr<Job> job(static_cast<Job*>(data));
    try {
        job->done(*job->work);
    } catch (...) {
        // `done` answers its request itself and reports its own failures;
        // nothing may unwind into GLib.
    }
}

} // namespace

void start_file_work(std::unique_ptr<FileWork> work, std::function<void(FileWork&)> done)
{
    // The job travels as the callback's data, which GLib hands back on the
    // main thread exactly once; the worker borrows it as task data meanwhile.
    auto job = std::make_unique<Job>(Job{std::move(work), std::move(done)});
    Job* borrowed = job.get();
    auto task = GRef<GTask>::adopt(g_task_new(nullptr, nullptr, finished, job.release()));
    g_task_set_task_data(task.get(), borrowed, nullptr);
    g_task_run_in_thread(task.get(), run);
}

} // namespace velnor
