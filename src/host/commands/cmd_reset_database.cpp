// reset_database: deletes pos.db and its side files on a worker thread.
#include <gio/gio.h>

#include "commands.h"

namespace pos {
namespace fs = std::filesystem;

namespace {

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::status(p, ec));
}

struct ResetJob {
    std::function<fs::path()> data_dir;
    Done done;
    CommandResult result;
};

}  // namespace

CommandResult delete_database_files(const fs::path& database) {
    fs::path wal = database, shm = database;
    wal.replace_extension("db-wal");
    shm.replace_extension("db-shm");

    std::vector<std::string> deleted;
    for (const auto& [side, label] : {std::pair{wal, "WAL"}, std::pair{shm, "SHM"}}) {
        std::error_code ec;
        if (present(side) && fs::remove(side, ec) && !ec) deleted.emplace_back(label);
    }
    if (present(database)) {
        std::error_code ec;
        fs::remove(database, ec);
        if (ec) return {false, "Failed to delete database: " + ec.message()};
        deleted.emplace_back("DB");
        if (present(database)) return {false, "Database file still exists after deletion!"};
    }
    if (deleted.empty()) return {true, "No database files found"};
    std::string text = "Deleted: ";
    for (size_t i = 0; i < deleted.size(); ++i) text += (i ? ", " : "") + deleted[i];
    return {true, text};
}

void reset_database(std::function<fs::path()> data_dir, std::function<bool()> database_in_use, Done done) {
    if (database_in_use && database_in_use()) {
        done(Answer::failure("Failed to delete database: the database is still open in this program; "
                             "close it before resetting"));
        return;
    }
    auto* job = new ResetJob{std::move(data_dir), std::move(done), {}};
    // GLib's shared worker pool runs the deletion; the answer is given on the main loop.
    GTask* task = g_task_new(nullptr, nullptr,
                             [](GObject*, GAsyncResult* res, gpointer) {
                                 auto* j = static_cast<ResetJob*>(g_task_get_task_data(G_TASK(res)));
                                 j->done(j->result.ok ? Answer::success(j->result.text)
                                                      : Answer::failure(j->result.text));
                             },
                             nullptr);
    g_task_set_task_data(task, job, [](gpointer p) { delete static_cast<ResetJob*>(p); });
    g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
        auto* j = static_cast<ResetJob*>(data);
        fs::path folder;
        try {
            folder = j->data_dir();
        } catch (const std::exception& e) {
            j->result = {false, std::string("Cannot get app data dir: ") + e.what()};
            g_task_return_boolean(t, TRUE);
            return;
        }
        try {
            j->result = delete_database_files(folder / "pos.db");
        } catch (const std::exception& e) {
            j->result = {false, std::string("Reset task failed: ") + e.what()};
        }
        g_task_return_boolean(t, TRUE);
    });
    g_object_unref(task);
}

}  // namespace pos
