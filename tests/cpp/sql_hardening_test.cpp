// The SQL service against hostile and faulty input: statements that would reach native memory or
// break the service's transactions, endless and long statements, reads beside writes, damaged or
// foreign database files, and answers that would cost more than they weigh.
#include "sql_test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "backup_document.h"
#include "unique_fd.h"

namespace pos {
namespace {

using namespace testing_sql;
using namespace std::chrono_literals;

std::string bytes_of(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

long plain_count(const std::filesystem::path& file, const std::string& query) {
    auto db = open_plain(file);
    sql::StmtPtr stmt = sql::prepare_one(db.get(), query);
    return sqlite3_step(stmt.get()) == SQLITE_ROW ? static_cast<long>(sqlite3_column_int64(stmt.get(), 0)) : -1;
}

json sale(const std::string& number) {
    return {{"db", "sqlite:pos.db"},
            {"statements",
             {{{"sql", "INSERT INTO invoices (invoice_number, total) VALUES ($1, 10)"}, {"values", {number}}},
              {{"sql", "INSERT INTO invoice_items (invoice_id, product_name, quantity, unit_price, total) "
                       "VALUES ($1, 'x', 1, 10, 10)"},
               {"values", {{{"$lastInsertId", 0}}}}}}}};
}

// Restores the backup document in `file` on the service's writer, as the backup service does.
Answer restore(SqlService& sql, const std::filesystem::path& file) {
    auto fd = std::make_shared<UniqueFd>(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    std::promise<Answer> answer;
    sql.with_writer(
        [fd](sql::Connection& writer) {
            const backup::Restored r = backup::restore_document(writer, fd->get(), {}, {});
            return Answer::success(json{{"tablesRestored", r.tables}, {"recordsRestored", r.records}});
        },
        [&answer](Answer a) { answer.set_value(std::move(a)); });
    return answer.get_future().get();
}

class SqlHardeningTest : public ::testing::Test {
protected:
    TempDataHome home;
};

TEST_F(SqlHardeningTest, StatementsThatReachNativeMemoryOrTheServicesTransactionsAreRefused) {
    SqlService sql;
    load(sql);
    struct Case {
        std::string sql;
        const char* reason;
    };
    const Case cases[] = {
        {"SELECT hex(fts3_tokenizer('simple')) AS p", "to use function: fts3_tokenizer"},
        {"SELECT fts3_tokenizer('simple', x'0000000000000000')", "to use function: fts3_tokenizer"},
        {"BEGIN", "BEGIN: transactions belong to the service"},
        {"BEGIN IMMEDIATE", "BEGIN: transactions belong to the service"},
        {"COMMIT", "COMMIT: transactions belong to the service"},
        {"ROLLBACK", "ROLLBACK: transactions belong to the service"},
        {"SAVEPOINT s", "BEGIN: transactions belong to the service"},
        {"SAVEPOINT batch_statement", "BEGIN: transactions belong to the service"},  // the service's own name
        {"RELEASE s", "RELEASE: transactions belong to the service"},
        {"PRAGMA journal_mode = DELETE", "PRAGMA journal_mode cannot be changed"},
        {"PRAGMA writable_schema = ON", "PRAGMA writable_schema cannot be changed"},
        {"PRAGMA query_only = 1", "PRAGMA query_only cannot be changed"},
        {"PRAGMA temp_store_directory = '/tmp'", "PRAGMA temp_store_directory cannot be changed"},
        {"PRAGMA foreign_keys = OFF", "PRAGMA foreign_keys cannot be changed"},
        {"CREATE TEMP TRIGGER t AFTER INSERT ON invoices BEGIN DELETE FROM invoices; END",
         "temporary triggers and views cannot be created"},
        {"CREATE TEMP VIEW v AS SELECT 1", "temporary triggers and views cannot be created"},
        {"ATTACH DATABASE '/tmp/pos-other.db' AS other", "other databases cannot be attached"},
    };
    for (const auto& c : cases) {
        const std::string error = xfail(sql, c.sql);
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.sql << " → " << error;
        EXPECT_EQ(error.rfind("not authorized", 0), 0u) << c.sql << " → " << error;
        // The same inside a batch: nothing of the batch is kept.
        const json batch = {{"db", "sqlite:pos.db"},
                            {"statements", {{{"sql", "INSERT INTO settings (key, value) VALUES ('batch', 'x')"}},
                                            {{"sql", c.sql}}}}};
        EXPECT_EQ(fails(sql, "batch", batch).rfind("not authorized", 0), 0u) << c.sql;
        EXPECT_TRUE(q(sql, "SELECT * FROM settings WHERE key = 'batch'").empty()) << c.sql;
    }
    // Text after a NUL byte is not silently dropped.
    EXPECT_EQ(xfail(sql, std::string("SELECT 1\0; DELETE FROM users", 29)),
              "the query holds a NUL byte; send one statement of plain text");
    EXPECT_EQ(q(sql, "SELECT COUNT(*) AS n FROM users")[0]["n"], 1);

    // What the screens run keeps working, and so do sales, in the same mode as before.
    x(sql, "CREATE TABLE IF NOT EXISTS message_queue (id INTEGER PRIMARY KEY, phone TEXT)");
    x(sql, "ALTER TABLE message_queue ADD COLUMN status TEXT DEFAULT 'pending'");
    EXPECT_EQ(q(sql, "PRAGMA table_info(message_queue)").size(), 3u);
    EXPECT_EQ(q(sql, "SELECT name FROM pragma_table_info('message_queue') WHERE name = 'status'").size(), 1u);
    // A restore batch defers its reference checks to its end.
    const json deferred = {{"db", "sqlite:pos.db"},
                           {"statements", {{{"sql", "PRAGMA defer_foreign_keys = ON"}},
                                           {{"sql", "INSERT INTO invoice_items (invoice_id, product_name, quantity, unit_price, total) "
                                                    "VALUES (77, 'x', 1, 1, 1)"}},
                                           {{"sql", "INSERT INTO invoices (id, invoice_number, total) VALUES (77, 'INV-77', 1)"}}}}};
    ok(sql, "batch", deferred);
    ok(sql, "batch", sale("INV-1"));
    ok(sql, "batch", sale("INV-2"));
    EXPECT_EQ(q(sql, "SELECT COUNT(*) AS n FROM invoice_items")[0]["n"], 3);
    EXPECT_EQ(q(sql, "PRAGMA journal_mode")[0]["journal_mode"], "wal");
    EXPECT_EQ(q(sql, "PRAGMA foreign_keys")[0]["foreign_keys"], 1);
}

TEST_F(SqlHardeningTest, AnEndlessStatementIsStoppedAndNeverHoldsASale) {
    const std::string endless = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT max(i) FROM n";
    // The endless read runs beside the writer: a write and a read sent after it are answered
    // before it is stopped. Were the read to hold the writer, the write would come after the stop
    // at any time limit; a busy machine that needs longer for the write gets a longer limit.
    bool beside = false;
    for (auto limit = 1500ms; !beside && limit <= 24000ms; limit *= 2) {
        SqlLimits limits;
        limits.statement_time = limit;
        SqlService sql(migration_scripts(), {}, limits);
        load(sql);
        x(sql, "CREATE TABLE IF NOT EXISTS t (v)");
        std::promise<Answer> read_answer;
        sql.call("select", {{"db", "sqlite:pos.db"}, {"query", endless}}, CallOrigin{"main", true},
                 [&](Answer a) { read_answer.set_value(std::move(a)); });
        auto read_future = read_answer.get_future();
        x(sql, "INSERT INTO t VALUES (1)");
        EXPECT_EQ(q(sql, "SELECT COUNT(*) AS n FROM t")[0]["n"], 1);  // another read beside it too
        beside = read_future.wait_for(0ms) == std::future_status::timeout;
        const Answer stopped = read_future.get();
        EXPECT_FALSE(stopped.ok);
        EXPECT_EQ(stopped.value.get<std::string>().rfind("the statement ran longer than ", 0), 0u) << stopped.value;
        x(sql, "DELETE FROM t");
    }
    EXPECT_TRUE(beside) << "a write sent after an endless read was answered only once the read was stopped";

    // On the writer (a statement that writes), and inside a batch, which is then undone as a whole.
    SqlLimits limits;
    limits.statement_time = 1500ms;
    SqlService sql(migration_scripts(), {}, limits);
    load(sql);
    x(sql, "INSERT INTO t VALUES (1)");
    EXPECT_EQ(xfail(sql, "INSERT INTO t " + endless), "the statement ran longer than 1500 ms and was stopped");
    const json batch = {{"db", "sqlite:pos.db"},
                        {"statements", {{{"sql", "INSERT INTO t VALUES (2)"}}, {{"sql", "INSERT INTO t " + endless}}}}};
    EXPECT_EQ(fails(sql, "batch", batch), "the statement ran longer than 1500 ms and was stopped");
    EXPECT_EQ(q(sql, "SELECT COUNT(*) AS n FROM t")[0]["n"], 1);
    ok(sql, "batch", sale("INV-after"));
}

TEST_F(SqlHardeningTest, AReadSeesEveryWriteSentBeforeIt) {
    SqlService sql;
    load(sql);
    x(sql, "CREATE TABLE IF NOT EXISTS seq (v INTEGER)");
    // Writes and reads sent one after another without waiting: each read sees at least the writes
    // that arrived before it; the writes land in their order.
    constexpr int kRounds = 200;
    std::vector<std::promise<Answer>> reads(kRounds);
    for (int i = 0; i < kRounds; ++i) {
        sql.call("execute", {{"db", "sqlite:pos.db"}, {"query", "INSERT INTO seq (v) VALUES ($1)"}, {"values", {i}}},
                 CallOrigin{"main", true}, [](Answer) {});
        sql.call("select", {{"db", "sqlite:pos.db"}, {"query", "SELECT COUNT(*) AS n FROM seq"}}, CallOrigin{"main", true},
                 [&reads, i](Answer a) { reads[i].set_value(std::move(a)); });
    }
    for (int i = 0; i < kRounds; ++i) {
        const Answer a = reads[i].get_future().get();
        ASSERT_TRUE(a.ok);
        EXPECT_GE(a.json_value()[0]["n"].get<int>(), i + 1) << "read " << i;
    }
    const json order = q(sql, "SELECT v FROM seq ORDER BY rowid");
    for (int i = 0; i < kRounds; ++i) EXPECT_EQ(order[i]["v"], i);
    // A select that writes goes to the writer and still answers its rows.
    EXPECT_EQ(q(sql, "WITH x(v) AS (SELECT 7) INSERT INTO seq (v) SELECT v FROM x RETURNING v"), json::parse(R"([{"v":7}])"));
}

TEST_F(SqlHardeningTest, AnEmptyOrMissingDatabaseBesideAWalWithSalesIsRefusedAndTheSalesSurvive) {
    const auto file = home.db_file();
    const std::filesystem::path wal = file.string() + "-wal";
    std::string main_bytes, wal_bytes;
    {
        SqlService sql;
        load(sql);
    }
    {
        // Sales that live only in the write-ahead log: no checkpoint, and copies taken while it is open.
        auto db = open_plain(file);
        sql::execute_script(db.get(), "PRAGMA wal_autocheckpoint = 0; "
                                      "INSERT INTO invoices (invoice_number, total) VALUES ('INV-W1', 10), ('INV-W2', 20)");
        main_bytes = bytes_of(file);
        wal_bytes = bytes_of(wal);
        ASSERT_GT(wal_bytes.size(), 0u);
    }
    for (const bool missing : {false, true}) {
        std::filesystem::remove(file);
        if (!missing) std::ofstream(file).flush();
        std::ofstream(wal, std::ios::binary) << wal_bytes;
        SqlService sql;
        const std::string refused = fails(sql, "load", {{"db", "sqlite:pos.db"}});
        EXPECT_NE(refused.find(missing ? "pos.db is missing but its write-ahead log" : "pos.db is empty but its write-ahead log"),
                  std::string::npos) << refused;
        EXPECT_NE(refused.find("nothing in the log is lost"), std::string::npos);
        EXPECT_EQ(bytes_of(wal), wal_bytes);
        EXPECT_EQ(std::filesystem::exists(file), !missing);
        EXPECT_FALSE(sql.has_open_connection());
    }
    // With the database file back, the log's sales are there.
    std::ofstream(file, std::ios::binary) << main_bytes;
    std::ofstream(wal, std::ios::binary) << wal_bytes;
    SqlService sql;
    load(sql);
    EXPECT_EQ(q(sql, "SELECT invoice_number FROM invoices ORDER BY id"),
              json::parse(R"([{"invoice_number":"INV-W1"},{"invoice_number":"INV-W2"}])"));
}

TEST_F(SqlHardeningTest, FilesTheServiceCannotUseAreRefusedAndLeftAsTheyAre) {
    const auto file = home.db_file();
    std::filesystem::create_directories(file.parent_path());
    // A link out of the data folder.
    const std::filesystem::path outside = file.parent_path().parent_path() / "elsewhere.db";
    { auto db = open_plain(outside); sql::execute_script(db.get(), "CREATE TABLE foreign_data (v)"); }
    std::filesystem::create_symlink(outside, file);
    {
        SqlService sql;
        const std::string refused = fails(sql, "load", {{"db", "sqlite:pos.db"}});
        EXPECT_EQ(refused.rfind("pos.db is a link to " + outside.string() + ", outside the data folder", 0), 0u) << refused;
    }
    std::filesystem::remove(file);
    // A damaged file is never made into a new shop.
    const std::string garbage(8192, 'x');
    std::ofstream(file, std::ios::binary) << garbage;
    {
        SqlService sql;
        EXPECT_EQ(fails(sql, "load", {{"db", "sqlite:pos.db"}}), "file is not a database");
    }
    EXPECT_EQ(bytes_of(file), garbage);
}

TEST_F(SqlHardeningTest, AReadOnlyDatabaseIsRefusedAtLoad) {
    // Checked in a child that runs as an unprivileged user, since root may write any file.
    const auto file = home.db_file();
    { SqlService sql; load(sql); }
    std::filesystem::permissions(file.parent_path().parent_path(), std::filesystem::perms::all);
    std::filesystem::permissions(file.parent_path(), std::filesystem::perms::all);
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    for (const char* ext : {"-wal", "-shm"}) std::filesystem::remove(file.string() + ext);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        SqlService sql;
        const Answer a = call(sql, "load", {{"db", "sqlite:pos.db"}});
        const std::string text = a.ok ? "loaded" : a.value.get<std::string>();
        (void)!write(pipe_fds[1], text.data(), text.size());
        _exit(0);
    }
    close(pipe_fds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(text.rfind("pos.db is read-only (" + file.string() + ")", 0), 0u) << text;
}

TEST_F(SqlHardeningTest, AnswersAreCompactAndCapped) {
    SqlLimits limits;
    limits.answer_bytes = 1u << 20;
    SqlService sql(migration_scripts(), {}, limits);
    load(sql);
    const json compact = ok(sql, "select", {{"db", "sqlite:pos.db"},
                                            {"query", "SELECT 1 AS a, 'ب' AS b, x'0001ff' AS c, NULL AS d UNION ALL SELECT 2, 'c', NULL, 2.5"},
                                            {"compact", true}});
    EXPECT_EQ(compact, json::parse(R"({"columns":["a","b","c","d"],"rows":[[1,"ب",{"$blob":"AAH/"},null],[2,"c",null,2.5]]})"));
    const json empty = ok(sql, "select", {{"db", "sqlite:pos.db"}, {"query", "SELECT id FROM invoices"}, {"compact", true}});
    EXPECT_EQ(empty, json::parse(R"({"columns":["id"],"rows":[]})"));

    const char* too_large[] = {
        "SELECT zeroblob(2000000) AS b",                     // one blob
        "SELECT hex(zeroblob(600000)) AS t",                 // one text
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) SELECT i, 'abcdefgh' FROM n",
    };
    for (const char* query : too_large)
        EXPECT_EQ(fails(sql, "select", {{"db", "sqlite:pos.db"}, {"query", query}}),
                  "the answer is larger than 1 MB; ask for fewer rows or columns (for example with LIMIT)")
            << query;
    EXPECT_EQ(q(sql, "SELECT length(zeroblob(600000)) AS n")[0]["n"], 600000);
}

TEST_F(SqlHardeningTest, AValueTooLargeForAnyAnswerIsRefusedBeforeItIsBuilt) {
    SqlService sql;
    load(sql);
    const std::string too_big = "string or blob too big: one text or blob may hold at most 64 MB";
    EXPECT_EQ(fails(sql, "select", {{"db", "sqlite:pos.db"}, {"query", "SELECT zeroblob(1000000000) AS b"}}), too_big);
    EXPECT_EQ(fails(sql, "select", {{"db", "sqlite:pos.db"}, {"query", "SELECT hex(zeroblob(40000000)) AS t"}}), too_big);
    EXPECT_EQ(xfail(sql, "INSERT INTO settings (key, value) VALUES ('big', $1)", {std::string((64u << 20) + 1, 'x')}), too_big);
    // Up to the cap a value is kept whole.
    x(sql, "INSERT INTO settings (key, value) VALUES ('big', $1)", {std::string(1u << 20, 'x')});
    EXPECT_EQ(q(sql, "SELECT length(value) AS n FROM settings WHERE key = 'big'")[0]["n"], 1 << 20);
    ok(sql, "batch", sale("INV-after"));
}

TEST_F(SqlHardeningTest, TheMigrationRecordAndTheEnginesTablesKeepTheirShape) {
    {
        SqlService sql;
        load(sql);
        x(sql, "ANALYZE");  // makes sqlite_stat1
        const char* refused[] = {
            "DROP TABLE _schema_migrations",
            "DROP TABLE IF EXISTS \"_SCHEMA_MIGRATIONS\"",
            "ALTER TABLE _schema_migrations RENAME TO old_migrations",
            "ALTER TABLE _schema_migrations ADD COLUMN note TEXT",
            "DELETE FROM _schema_migrations WHERE version = 5",
            "UPDATE _schema_migrations SET checksum = x'00'",
            "INSERT INTO _schema_migrations (version, description, success, checksum, execution_time) VALUES (99, 'x', 1, x'00', 0)",
            "CREATE INDEX by_description ON _schema_migrations (description)",
            "CREATE TRIGGER on_record AFTER INSERT ON _schema_migrations BEGIN SELECT 1; END",
            "DROP TABLE sqlite_stat1",
            "DROP TABLE sqlite_sequence",
            // The id counters and the statistics: rewound counters hand out the ids of deleted rows.
            "DELETE FROM sqlite_sequence",
            "UPDATE sqlite_sequence SET seq = 0",
            "UPDATE \"SQLITE_SEQUENCE\" SET seq = 0 WHERE name = 'invoices'",
            "INSERT INTO sqlite_sequence (name, seq) VALUES ('invoices', 0)",
            "REPLACE INTO sqlite_sequence (name, seq) VALUES ('invoices', 0)",
            "DELETE FROM sqlite_stat1",
            "UPDATE sqlite_stat1 SET stat = '1'",
            "INSERT INTO sqlite_stat1 (tbl, idx, stat) VALUES ('invoices', NULL, '1')",
            "WITH z AS (SELECT 0 AS v) UPDATE sqlite_sequence SET seq = (SELECT v FROM z)",
        };
        for (const char* statement : refused) {
            const std::string error = xfail(sql, statement);
            EXPECT_EQ(error.rfind("not authorized", 0), 0u) << statement << " → " << error;
            EXPECT_NE(error.find("belongs to the database itself and cannot be changed"), std::string::npos)
                << statement << " → " << error;
        }
        // The schema table is the engine's to write, whatever the statement.
        for (const char* statement : {"UPDATE sqlite_master SET sql = NULL WHERE name = 'invoices'",
                                      "DELETE FROM sqlite_schema WHERE name = 'invoices'",
                                      "INSERT INTO sqlite_master (type, name, tbl_name, rootpage, sql) VALUES ('table', 'x', 'x', 0, '')"})
            EXPECT_FALSE(xfail(sql, statement).empty()) << statement;
        // Nor does a trigger write them for the interface, nor a schema change just before lend its
        // rights to the next statement.
        x(sql, "CREATE TRIGGER rewind AFTER INSERT ON categories BEGIN UPDATE sqlite_sequence SET seq = 0; END");
        const std::string by_trigger = xfail(sql, "INSERT INTO categories (name_ar) VALUES ('x')");
        EXPECT_NE(by_trigger.find("sqlite_sequence belongs to the database itself and cannot be changed (by trigger rewind)"),
                  std::string::npos) << by_trigger;
        x(sql, "DROP TRIGGER rewind");
        x(sql, "CREATE TABLE gone (id INTEGER PRIMARY KEY AUTOINCREMENT)");
        x(sql, "DROP TABLE gone");
        EXPECT_EQ(xfail(sql, "DELETE FROM sqlite_sequence").rfind("not authorized", 0), 0u);
        ok(sql, "batch", sale("INV-kept"));
        const json kept = q(sql, "SELECT seq FROM sqlite_sequence WHERE name = 'invoices'");
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_GE(kept[0]["seq"].get<int>(), 1);

        // The screens' own schema statements and reading the record still work, and so does the
        // engine's own upkeep of a table's counter and statistics when it is renamed or dropped.
        x(sql, "CREATE TABLE IF NOT EXISTS message_queue (id INTEGER PRIMARY KEY AUTOINCREMENT, phone TEXT)");
        x(sql, "CREATE INDEX IF NOT EXISTS mq_phone ON message_queue (phone)");
        x(sql, "INSERT INTO message_queue (phone) VALUES ('1')");
        x(sql, "ANALYZE message_queue");
        x(sql, "ALTER TABLE message_queue RENAME TO messages");
        EXPECT_EQ(q(sql, "SELECT seq FROM sqlite_sequence WHERE name = 'messages'")[0]["seq"], 1);
        x(sql, "DROP INDEX mq_phone");
        x(sql, "DROP TABLE messages");
        EXPECT_TRUE(q(sql, "SELECT * FROM sqlite_sequence WHERE name IN ('message_queue', 'messages')").empty());
        EXPECT_EQ(q(sql, "SELECT COUNT(*) AS n FROM _schema_migrations")[0]["n"], migration_scripts().size());
        // A deleted sale's id is never handed out again.
        const json last = q(sql, "SELECT MAX(id) AS id FROM invoices");
        x(sql, "DELETE FROM invoice_items WHERE invoice_id = $1", {last[0]["id"]});
        x(sql, "DELETE FROM invoices WHERE id = $1", {last[0]["id"]});
        ok(sql, "batch", sale("INV-next"));
        EXPECT_GT(q(sql, "SELECT MAX(id) AS id FROM invoices")[0]["id"].get<int>(), last[0]["id"].get<int>());
    }
    {
        SqlService sql;  // the next start
        load(sql);
        EXPECT_EQ(q(sql, "SELECT COUNT(*) AS n FROM invoices")[0]["n"], 1);
    }
    // A file whose record is gone (lost some other way) is refused as it is, start after start,
    // instead of having the migrations run over its tables.
    sql::execute_script(open_plain(home.db_file()).get(), "DROP TABLE _schema_migrations");
    const std::string before = bytes_of(home.db_file());
    for (int start = 0; start < 2; ++start) {
        SqlService sql;
        const std::string refused = fails(sql, "load", {{"db", "sqlite:pos.db"}});
        EXPECT_EQ(refused.rfind("pos.db has tables but no record of the migrations that made them (table _schema_migrations "
                                "is missing)", 0),
                  0u)
            << refused;
        EXPECT_FALSE(sql.has_open_connection());
    }
    EXPECT_EQ(bytes_of(home.db_file()), before);
    EXPECT_EQ(plain_count(home.db_file(), "SELECT COUNT(*) FROM invoices"), 1);
}

TEST_F(SqlHardeningTest, ATriggerMadeThroughTheInterfaceNeverActsWithTheHostsRights) {
    // A restore runs as the host; a trigger it sets off acts only as the interface may, so what the
    // interface may not do fails the restore as a whole, and the database stays as it was.
    const std::filesystem::path document = home.db_file().parent_path() / "one-category.json";
    std::filesystem::create_directories(document.parent_path());
    std::ofstream(document) << R"({"version": "1.0", "date": "2025-01-01T00:00:00.000Z", "app": "POS System",)"
                            << R"( "tables": {"categories": [{"id": 7, "name_ar": "مشروبات"}]}})";
    struct Case {
        std::string body;
        std::string refusal;
    };
    const Case cases[] = {
        {"DELETE FROM _schema_migrations", "_schema_migrations belongs to the database itself and cannot be changed"},
        {"UPDATE _schema_migrations SET checksum = x'00'", "_schema_migrations belongs to the database itself"},
        {"INSERT INTO _schema_migrations (version, description, success, checksum, execution_time) "
         "VALUES (999, 'x', 1, x'00', 0)",
         "_schema_migrations belongs to the database itself"},
        {"UPDATE sqlite_sequence SET seq = 0", "sqlite_sequence belongs to the database itself and cannot be changed"},
        {"DELETE FROM sqlite_sequence", "sqlite_sequence belongs to the database itself"},
    };
    for (const Case& c : cases) {
        {
            SqlService sql;
            load(sql);
            x(sql, "DELETE FROM categories");
            x(sql, "INSERT INTO categories (id, name_ar) VALUES (1, 'قديم')");
            x(sql, "CREATE TRIGGER t AFTER INSERT ON categories BEGIN " + c.body + "; END");
            EXPECT_EQ(xfail(sql, "INSERT INTO categories (name_ar) VALUES ('x')").rfind("not authorized", 0), 0u) << c.body;
            const Answer refused = restore(sql, document);
            ASSERT_FALSE(refused.ok) << c.body << " → " << refused.value.dump();
            const std::string error = refused.value.get<std::string>();
            EXPECT_EQ(error.rfind("not authorized: " + c.refusal, 0), 0u) << c.body << " → " << error;
            EXPECT_NE(error.find("(by trigger t)"), std::string::npos) << error;
            EXPECT_EQ(q(sql, "SELECT id, name_ar FROM categories"), json::parse(R"([{"id": 1, "name_ar": "قديم"}])")) << c.body;
            EXPECT_EQ(q(sql, "SELECT COUNT(*) AS n FROM _schema_migrations WHERE version < 999")[0]["n"], migration_scripts().size());
            EXPECT_GE(q(sql, "SELECT seq FROM sqlite_sequence WHERE name = 'categories'")[0]["seq"].get<int>(), 1);
        }
        SqlService next_start;
        load(next_start);
        x(next_start, "DROP TRIGGER t");
    }
    // Without such a trigger the same document is restored, the schema's own triggers included.
    SqlService sql;
    load(sql);
    const Answer restored = restore(sql, document);
    ASSERT_TRUE(restored.ok) << restored.value.dump();
    EXPECT_EQ(q(sql, "SELECT id, name_ar FROM categories"), json::parse(R"([{"id": 7, "name_ar": "مشروبات"}])"));
    EXPECT_EQ(q(sql, "SELECT COUNT(*) AS n FROM _schema_migrations")[0]["n"], migration_scripts().size());
}

TEST_F(SqlHardeningTest, CachedStatementsFollowTheirValuesAndSchemaChanges) {
    SqlService sql;
    load(sql);
    x(sql, "CREATE TABLE IF NOT EXISTS c (a)");
    for (int i = 0; i < 3; ++i) x(sql, "INSERT INTO c (a) VALUES ($1)", {i});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(q(sql, "SELECT a FROM c WHERE a = $1", {i}), json::array({{{"a", i}}}));
    EXPECT_EQ(q(sql, "SELECT * FROM c WHERE a = 0"), json::parse(R"([{"a":0}])"));
    x(sql, "ALTER TABLE c ADD COLUMN b DEFAULT 'new'");
    EXPECT_EQ(q(sql, "SELECT * FROM c WHERE a = 0"), json::parse(R"([{"a":0,"b":"new"}])"));
    // A failed run leaves the cached statement ready for the next one.
    EXPECT_EQ(xfail(sql, "INSERT INTO settings (key, value) VALUES ($1, $2)", {"k", nullptr}),
              "NOT NULL constraint failed: settings.value");
    EXPECT_EQ(x(sql, "INSERT INTO settings (key, value) VALUES ($1, $2)", {"k", "v"})["rowsAffected"], 1);
}

}  // namespace
}  // namespace pos
