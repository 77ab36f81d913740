// reset_database: deletes pos.db and its side files off the main thread, in order with the
// SQL service's own work.
#include <gio/gio.h>

#include "commands.h"

namespace pos {
namespace fs = std::filesystem;

namespace {

bool present(const fs::path& p) {
    std::error_code ec;
    // The error_code overload keeps a missing file from throwing, and a dangling link counts as
    // absent because status follows links.
    return fs::exists(fs::status(p, ec));
}

// The whole reset once nothing else can touch the database: refuse while a connection is open,
// else find the folder and delete the files.
CommandResult reset_files(const std::function<fs::path()>& data_dir, bool database_open) {
    if (database_open)
        return {false, "Failed to delete database: the database is still open in this program; "
                       "close it before resetting"};
    fs::path folder;
    // Both try blocks turn exceptions into error texts, since on the GLib route one leaving here
    // would unwind into C code that cannot handle it.
    try {
        folder = data_dir();
    } catch (const std::exception& e) {
        return {false, std::string("Cannot get app data dir: ") + e.what()};
    }
    try {
        return delete_database_files(folder / "pos.db");
    } catch (const std::exception& e) {
        return {false, std::string("Reset task failed: ") + e.what()};
    }
}

Answer to_answer(const CommandResult& r) { return r.ok ? Answer::success(r.text) : Answer::failure(r.text); }

// Owned by the GTask: the worker thread fills result, the main-loop callback reads it afterwards,
// and the task's destroy notify deletes the job. The two threads use it in turn, so it has no
// lock.
struct ResetJob {
    std::function<fs::path()> data_dir;
    Done done;
    CommandResult result;
};

}  // namespace

CommandResult delete_database_files(const fs::path& database) {
    fs::path wal = database, shm = database;
    // Only the last extension is swapped, so pos.db becomes pos.db-wal.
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
    // Finding nothing is a success, so a reset can be repeated. With all three files removed the
    // text reads "Deleted: WAL, SHM, DB".
    if (deleted.empty()) return {true, "No database files found"};
    std::string text = "Deleted: ";
    for (size_t i = 0; i < deleted.size(); ++i) text += (i ? ", " : "") + deleted[i];
    return {true, text};
}

void reset_database(std::function<fs::path()> data_dir, ExclusiveRunner run_exclusive, Done done) {
    if (run_exclusive) {
        run_exclusive([data_dir = std::move(data_dir), done = std::move(done)](bool database_open) {
            done(to_answer(reset_files(data_dir, database_open)));
        });
        return;
    }
    auto* job = new ResetJob{std::move(data_dir), std::move(done), {}};
    // GLib's shared worker pool runs the deletion; the answer is given on the main loop.
    GTask* task = g_task_new(nullptr, nullptr,
                             [](GObject*, GAsyncResult* res, gpointer) {
                                 auto* j = static_cast<ResetJob*>(g_task_get_task_data(G_TASK(res)));
                                 j->done(to_answer(j->result));
                             },
                             nullptr);
    g_task_set_task_data(task, job, [](gpointer p) { delete static_cast<ResetJob*>(p); });
    g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
        auto* j = static_cast<ResetJob*>(data);
        // Without a runner there is no connection state to ask for, so the database counts as
        // closed.
        j->result = reset_files(j->data_dir, false);
        // The boolean only triggers the callback; the outcome travels in j->result, which must be
        // set first.
        g_task_return_boolean(t, TRUE);
    });
    // g_task_run_in_thread holds its own reference, so the task and its job outlive this release.
    g_object_unref(task);
}

}  // namespace pos
