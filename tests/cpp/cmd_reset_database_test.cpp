// Database reset: what is deleted and said, and the refusal while the database is still open.
#include <gtest/gtest.h>

#include "cmd_test_support.h"
#include "commands.h"
#include "sql_service.h"

#include <chrono>
#include <optional>
#include <thread>

namespace pos {
namespace {

using testing::await_answer;
using testing::ScopedEnv;
using testing::TempDir;
namespace fs = std::filesystem;

// Tests the reset at two levels: delete_database_files on a prepared folder, then reset_database
// with its folder lookup, an optional exclusive runner and a Done callback. await_answer pumps the
// main loop until the answer arrives, so most tests read straight down although work runs on
// another thread. The later tests put a real SqlService on the same pos.db, where the order of
// load, close and reset decides what may be deleted. The last one starts the reset and a load
// without waiting in between, because the two must overlap.
TEST(DeleteDatabaseFiles, AnswersByWhatWasPresent) {
    struct Case { bool db, wal, shm; std::string text; };
    // The text names the files in a fixed order, WAL, SHM, DB, and skips absent ones: db and shm
    // without wal gives "Deleted: SHM, DB". Finding nothing is still a success.
    const Case cases[] = {
        {true, true, true, "Deleted: WAL, SHM, DB"},
        {true, false, false, "Deleted: DB"},
        {false, true, true, "Deleted: WAL, SHM"},
        {true, false, true, "Deleted: SHM, DB"},
        {false, false, false, "No database files found"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (c.db) testing::write_file(dir / "pos.db", "db");
        if (c.wal) testing::write_file(dir / "pos.db-wal", "wal");
        if (c.shm) testing::write_file(dir / "pos.db-shm", "shm");
        // A neighbour that must survive: deletion goes by the names derived from the given path,
        // not by what the folder holds.
        testing::write_file(dir / "other.db", "not ours");
        const CommandResult r = delete_database_files(dir / "pos.db");
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.text, c.text);
        for (const char* name : {"pos.db", "pos.db-wal", "pos.db-shm"}) EXPECT_FALSE(fs::exists(dir / name)) << name;
        EXPECT_TRUE(fs::exists(dir / "other.db"));
    }
    EXPECT_EQ(delete_database_files("/nonexistent/folder/pos.db").text, "No database files found");
}

TEST(DeleteDatabaseFiles, UndeletableDatabaseIsAnErrorAfterTheSideFilesWent) {
    // A pos.db that cannot be removed (here a folder with something in it, which fails for root too).
    TempDir dir;
    fs::create_directory(dir / "pos.db");
    testing::write_file(dir / "pos.db" / "inside", "x");
    testing::write_file(dir / "pos.db-wal", "wal");
    testing::write_file(dir / "pos.db-shm", "shm");
    const CommandResult r = delete_database_files(dir / "pos.db");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "Failed to delete database: Directory not empty");
    // Both side files are gone although the call failed, so they are removed before the database
    // and a later failure does not bring them back.
    EXPECT_FALSE(fs::exists(dir / "pos.db-wal"));
    EXPECT_FALSE(fs::exists(dir / "pos.db-shm"));
}

TEST(ResetDatabase, RunsOffTheMainThreadAndAnswersThere) {
    TempDir dir;
    testing::write_file(dir / "pos.db", "db");
    const auto main_thread = g_thread_self();
    // Written inside the folder lookup on the worker and read only after await_answer returns,
    // when the lookup is over.
    GThread* worker = nullptr;
    Answer a = await_answer([&](Done done) {
        reset_database([&] { worker = g_thread_self(); return dir.path(); }, {}, done);
    });
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value, "Deleted: DB");
    EXPECT_NE(worker, main_thread);
}

TEST(ResetDatabase, DataFolderFailure) {
    Answer a = await_answer([&](Done done) {
        // The lookup throws away from the main thread, where the caller could not catch it, so the
        // exception has to come back as a failed answer: a prefix plus its what() text.
        reset_database([]() -> fs::path { throw std::runtime_error("no home folder"); }, {}, done);
    });
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "Cannot get app data dir: no home folder");
}

// With a real SQL service holding pos.db open, the reset refuses and the data stays; after
// close it deletes, and the next load builds the schema again.
TEST(ResetDatabase, RefusedWhileTheSqlServiceHoldsTheDatabase) {
    TempDir home;
    // Set before the service is built, so that the database and the reset both resolve to the
    // temporary folder and not to the user's own data.
    ScopedEnv xdg("XDG_DATA_HOME", home.path().string());
    Router router;
    router.add_service(std::make_shared<SqlService>());
    const CallOrigin origin{"main", true};
    auto sql = [&](const std::string& op, json args) {
        return await_answer([&](Done done) { router.service("sql")->call(op, args, origin, done); });
    };
    auto reset = [&] {
        return await_answer([&](Done done) {
            // A false return means no answer will come from the handler. Answering here ends
            // await_answer's loop, which has no time limit of its own.
            if (!invoke_handler(router, "reset_database", json::object(), done)) done(Answer::failure("unhandled"));
        });
    };
    const json db{{"db", "sqlite:pos.db"}};
    ASSERT_TRUE(sql("load", db).ok);
    auto run = [&](const std::string& op, const std::string& query, json values = json::array()) {
        return sql(op, json{{"db", "sqlite:pos.db"}, {"query", query}, {"values", values}});
    };
    // Only this test creates reset_probe, so its absence after the reset proves a new file, while
    // settings, which the test never creates, proves that the load built the schema.
    ASSERT_TRUE(run("execute", "CREATE TABLE reset_probe (key TEXT, value TEXT)").ok);
    ASSERT_TRUE(run("execute", "INSERT INTO reset_probe (key, value) VALUES ($1, $2)", {"shop", "kept"}).ok);
    const fs::path file = home.path() / "com.talvorin.pos" / "pos.db";
    ASSERT_TRUE(fs::exists(file));

    Answer refused = reset();
    EXPECT_FALSE(refused.ok);
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // rest of the message open.
    EXPECT_EQ(refused.value.get<std::string>().rfind("Failed to delete database: ", 0), 0u) << refused.value;
    EXPECT_TRUE(fs::exists(file));
    Answer still = run("select", "SELECT value FROM reset_probe WHERE key = $1", {"shop"});
    ASSERT_TRUE(still.ok);
    EXPECT_EQ(still.value[0]["value"], "kept");

    ASSERT_TRUE(sql("close", db).ok);
    Answer deleted = reset();
    ASSERT_TRUE(deleted.ok) << deleted.value;
    EXPECT_EQ(deleted.value.get<std::string>().rfind("Deleted: ", 0), 0u);
    // WAL and SHM are not required in the text, since SQLite normally removes those files when the
    // last connection closes.
    EXPECT_NE(deleted.value.get<std::string>().find("DB"), std::string::npos);
    EXPECT_FALSE(fs::exists(file));

    ASSERT_TRUE(sql("load", db).ok);
    Answer fresh = run("select", "SELECT COUNT(*) AS n FROM sqlite_master WHERE name = 'reset_probe'");
    ASSERT_TRUE(fresh.ok) << fresh.value;
    EXPECT_EQ(fresh.value[0]["n"], 0);
    Answer schema = run("select", "SELECT COUNT(*) AS n FROM sqlite_master WHERE type = 'table' AND name = 'settings'");
    ASSERT_TRUE(schema.ok);
    EXPECT_EQ(schema.value[0]["n"], 1) << "the load after a reset builds the schema again";
    ASSERT_TRUE(sql("close", db).ok);
}

// A load that arrives while a reset is deleting waits for it: it then opens a new file, never
// the one being deleted. The data folder is looked up slowly to hold the deletion open; a load
// running beside it would open pos.db first and keep a connection to a file that is then gone.
TEST(ResetDatabase, ALoadArrivingDuringTheResetOpensTheNewFile) {
    TempDir home;
    const fs::path file = home.path() / "pos.db";
    auto service = std::make_shared<SqlService>(migration_scripts(), [&] { return file; });
    Router router;
    router.add_service(service);
    const CallOrigin origin{"main", true};
    const json db{{"db", "sqlite:pos.db"}};
    auto sql = [&](const std::string& op, json args) {
        return await_answer([&](Done done) { router.service("sql")->call(op, args, origin, done); });
    };
    ASSERT_TRUE(sql("load", db).ok);
    ASSERT_TRUE(sql("execute", json{{"db", "sqlite:pos.db"}, {"query", "INSERT INTO settings (key, value) VALUES ('old', '1')"}, {"values", json::array()}}).ok);
    ASSERT_TRUE(sql("close", db).ok);

    // The callbacks hold references to these two, so the test must not leave this scope before
    // both are set. They are written through run_on_main and read by the loop on the same thread,
    // which needs no lock.
    std::optional<Answer> reset, load;
    reset_database(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return home.path();
        },
        [&](std::function<void(bool)> job) { service->run_exclusive(std::move(job)); },
        [&](Answer a) { run_on_main([&reset, a] { reset = a; }); });
    service->call("load", db, origin, [&](Answer a) { run_on_main([&load, a] { load = a; }); });
    while (!reset || !load) g_main_context_iteration(nullptr, TRUE);

    ASSERT_TRUE(reset->ok) << reset->value;
    ASSERT_TRUE(load->ok) << load->value;
    // On Linux a deleted file stays usable through an open descriptor, so a successful load alone
    // would not show that its file still has a name.
    EXPECT_TRUE(fs::exists(file)) << "the open connection's file is on disk";
    Answer rows = sql("select", json{{"db", "sqlite:pos.db"}, {"query", "SELECT COUNT(*) AS n FROM settings WHERE key = 'old'"}, {"values", json::array()}});
    ASSERT_TRUE(rows.ok) << rows.value;
    EXPECT_EQ(rows.value[0]["n"], 0);
    // What the connection writes now lands in the file on disk.
    ASSERT_TRUE(sql("execute", json{{"db", "sqlite:pos.db"}, {"query", "INSERT INTO settings (key, value) VALUES ('new', '1')"}, {"values", json::array()}}).ok);
    ASSERT_TRUE(sql("close", db).ok);
    sqlite3* raw = nullptr;
    // A separate connection opened by path sees only the file now bearing that name; a row written
    // into a deleted file would be missing here. Read-only mode also cannot create the file.
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sql::DbPtr reader(raw);
    // Declared after reader and so destroyed first; sqlite3_close refuses a connection that still
    // has unfinalized statements.
    sql::StmtPtr stmt = sql::prepare_one(reader.get(), "SELECT COUNT(*) FROM settings WHERE key = 'new'");
    ASSERT_EQ(sqlite3_step(stmt.get()), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt.get(), 0), 1);
}

}  // namespace
}  // namespace pos
