// The SQL service: load (open pos.db and bring its schema up to date), select, execute,
// batch (several statements in one transaction) and close.
#include "sql_service.h"

#include <system_error>

#include "migration_runner.h"
#include "paths.h"

namespace pos {
namespace {

// Other databases cannot be attached (nor detached) through this connection.
int authorize(void*, int action, const char*, const char*, const char*, const char*) {
    return action == SQLITE_ATTACH || action == SQLITE_DETACH ? SQLITE_DENY : SQLITE_OK;
}

std::string text_arg(const json& args, const char* key) {
    if (!args.is_object() || !args.contains(key)) return {};
    const json& v = args.at(key);
    return v.is_string() ? v.get<std::string>() : v.dump();
}

const json& query_arg(const json& args) {
    if (!args.is_object() || !args.contains("query") || !args.at("query").is_string())
        throw sql::Error(0, "the query must be a text");
    return args.at("query");
}

json values_arg(const json& args) {
    if (!args.is_object() || !args.contains("values")) return json::array();
    return args.at("values");
}

void exec_plain(sqlite3* db, const char* sql) { sql::execute_script(db, sql); }

json result_json(const sql::ExecResult& r) {
    return json{{"rowsAffected", r.rows_affected}, {"lastInsertId", r.last_insert_id}};
}

struct BatchStatement {
    std::string sql;
    json values;
    bool must_change = false;
    bool ignore_errors = false;
};

std::vector<BatchStatement> parse_batch(const json& args) {
    if (!args.is_object() || !args.contains("statements") || !args.at("statements").is_array())
        throw sql::Error(0, "statements must be a list of {sql, values}");
    std::vector<BatchStatement> out;
    std::size_t k = 0;
    for (const json& s : args.at("statements")) {
        const std::string where = "batch statement " + std::to_string(k++);
        if (!s.is_object() || !s.contains("sql") || !s.at("sql").is_string())
            throw sql::Error(0, where + ": sql must be a text");
        BatchStatement b;
        b.sql = s.at("sql").get<std::string>();
        b.values = s.value("values", json::array());
        if (!b.values.is_array() && !b.values.is_null()) throw sql::Error(0, where + ": values must be a list");
        b.must_change = s.value("mustChange", false) == true;
        b.ignore_errors = s.value("ignoreErrors", false) == true;
        if (b.must_change && b.ignore_errors)
            throw sql::Error(0, where + ": mustChange and ignoreErrors cannot be combined");
        out.push_back(std::move(b));
    }
    return out;
}

// Replaces each {"$lastInsertId": k} with the lastInsertId of statement k of the batch.
json resolve_values(const json& values, const json& results, std::size_t index) {
    if (!values.is_array()) return values;
    json out = json::array();
    for (const json& v : values) {
        if (v.is_object() && v.size() == 1 && v.contains("$lastInsertId")) {
            const json& ref = v.at("$lastInsertId");
            const std::string where = "batch statement " + std::to_string(index);
            if (!ref.is_number_integer() || ref.get<std::int64_t>() < 0 ||
                static_cast<std::size_t>(ref.get<std::int64_t>()) >= index)
                throw sql::Error(0, where + ": $lastInsertId must name an earlier statement of the batch");
            const json& earlier = results.at(ref.get<std::size_t>());
            if (earlier.is_null())
                throw sql::Error(0, where + ": statement " + ref.dump() + " failed and has no lastInsertId");
            out.push_back(earlier.at("lastInsertId"));
        } else {
            out.push_back(v);
        }
    }
    return out;
}

}  // namespace

SqlService::SqlService(std::vector<MigrationScript> migrations, std::function<std::filesystem::path()> database_file)
    : migrations_(std::move(migrations)), database_file_(std::move(database_file)) {
    if (!database_file_) database_file_ = [] { return paths::database_file(); };
    worker_ = std::thread([this] { worker_loop(); });
}

SqlService::~SqlService() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

std::string_view SqlService::name() const { return "sql"; }

bool SqlService::has_open_connection() const { return open_.load(); }

void SqlService::run_exclusive(std::function<void(bool connection_open)> job) {
    post([this, job = std::move(job)] { job(db_ != nullptr); });
}

void SqlService::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void SqlService::worker_loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) break;  // stopping, and every queued call has been answered
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
    db_.reset();
    open_ = false;
}

void SqlService::call(const std::string& operation, const json& args, const CallOrigin&, Done done) {
    using Op = Answer (SqlService::*)(const json&);
    Op op = nullptr;
    if (operation == "load") {
        if (text_arg(args, "db") != kConnection)
            return done(Answer::failure("only " + std::string(kConnection) + " can be loaded"));
        return post([this, done] { done(load()); });
    }
    if (operation == "close") {
        const std::string db = text_arg(args, "db");
        if (!db.empty() && db != kConnection) return done(Answer::failure("database " + db + " is not loaded"));
        return post([this, done] { done(close_connection()); });
    }
    if (operation == "select") op = &SqlService::select;
    else if (operation == "execute") op = &SqlService::execute;
    else if (operation == "batch") op = &SqlService::batch;
    if (!op) return done(Answer::failure("plugin:sql|" + operation + " not found"));
    post([this, op, args, done] {
        try {
            done((this->*op)(args));
        } catch (const std::exception& e) {
            done(Answer::failure(e.what()));
        }
    });
}

Answer SqlService::load() {
    if (!db_) {
        const std::filesystem::path file = database_file_();
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec) return Answer::failure("cannot create the data folder " + file.parent_path().string() + ": " + ec.message());
        const bool fresh = !std::filesystem::exists(file, ec);

        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                       nullptr);
        sql::DbPtr db(raw);
        if (rc != SQLITE_OK) return Answer::failure(db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc));
        try {
            sqlite3_db_config(db.get(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
            sqlite3_limit(db.get(), SQLITE_LIMIT_ATTACHED, 0);
            sqlite3_set_authorizer(db.get(), authorize, nullptr);
            sqlite3_busy_timeout(db.get(), 5000);
            exec_plain(db.get(), "PRAGMA foreign_keys = ON");
            // Reports scan large tables; a 32 MiB page cache keeps the hot pages in memory.
            exec_plain(db.get(), "PRAGMA cache_size = -32768");
            if (fresh) exec_plain(db.get(), "PRAGMA journal_mode = WAL");
        } catch (const sql::Error& e) {
            return Answer::failure(e.what());
        }
        db_ = std::move(db);
        open_ = true;
    }
    try {
        run_migrations(db_.get(), migrations_);
    } catch (const MigrationError& e) {
        db_.reset();
        open_ = false;
        return Answer::failure(e.what());
    }
    return Answer::success(std::string(kConnection));
}

Answer SqlService::close_connection() {
    db_.reset();
    open_ = false;
    return Answer::success(true);
}

sqlite3* SqlService::connection_for(const json& args) {
    const std::string db = text_arg(args, "db");
    if (db != kConnection || !db_) throw sql::Error(0, "database " + (db.empty() ? std::string(kConnection) : db) + " is not loaded");
    return db_.get();
}

Answer SqlService::select(const json& args) {
    sqlite3* db = connection_for(args);
    return Answer::success(sql::select_rows(db, query_arg(args).get_ref<const std::string&>(), values_arg(args)));
}

Answer SqlService::execute(const json& args) {
    sqlite3* db = connection_for(args);
    return Answer::success(result_json(sql::execute(db, query_arg(args).get_ref<const std::string&>(), values_arg(args))));
}

Answer SqlService::batch(const json& args) {
    sqlite3* db = connection_for(args);
    const std::vector<BatchStatement> statements = parse_batch(args);
    json results = json::array();
    exec_plain(db, "BEGIN IMMEDIATE");
    try {
        for (std::size_t k = 0; k < statements.size(); ++k) {
            const BatchStatement& s = statements[k];
            const json values = resolve_values(s.values, results, k);
            if (s.ignore_errors) {
                // A follow-up write whose failure must not undo the rest: its own savepoint.
                exec_plain(db, "SAVEPOINT batch_statement");
                try {
                    results.push_back(result_json(sql::execute(db, s.sql, values)));
                    exec_plain(db, "RELEASE batch_statement");
                } catch (const sql::Error&) {
                    // Some errors end the whole transaction; then nothing can be kept.
                    if (sqlite3_get_autocommit(db)) throw;
                    exec_plain(db, "ROLLBACK TO batch_statement");
                    exec_plain(db, "RELEASE batch_statement");
                    results.push_back(nullptr);
                }
                continue;
            }
            const sql::ExecResult r = sql::execute(db, s.sql, values);
            if (s.must_change && r.rows_affected == 0)
                throw sql::Error(0, "batch statement " + std::to_string(k) + " changed no row; nothing was saved");
            results.push_back(result_json(r));
        }
        exec_plain(db, "COMMIT");
    } catch (...) {
        if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    return Answer::success(results);
}

}  // namespace pos
