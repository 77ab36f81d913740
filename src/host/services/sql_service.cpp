// The SQL service: load (open pos.db and bring its schema up to date), select, execute,
// batch (several statements in one transaction) and close.
#include "sql_service.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <cstdlib>
#include <system_error>

#include "answer_stream.h"
#include "migration_runner.h"
#include "paths.h"

namespace pos {
namespace {

using sql::Connection;

// Every connection's page cache: 32 MiB, more than a big shop's products table, so a reader that
// scans it again finds its pages in memory instead of reading them from the file.
constexpr const char* kPageCachePragma = "PRAGMA cache_size = -32768";
// Every connection reads the file through a memory map (up to 2 GiB; SQLite holds it to its own
// ceiling): a connection that has not yet read a table finds its pages in the system's file cache
// without copying them in, so the first scan of the products on a fresh reader costs what a later
// one does. Writes still go through the file.
constexpr const char* kMemoryMapPragma = "PRAGMA mmap_size = 2147483648";

std::string text_arg(const json& args, const char* key) {
    if (!args.is_object() || !args.contains(key)) return {};
    const json& v = args.at(key);
    return v.is_string() ? v.get<std::string>() : v.dump();
}

const std::string& query_arg(const json& args) {
    if (!args.is_object() || !args.contains("query") || !args.at("query").is_string())
        throw sql::Error(0, "the query must be a text");
    return args.at("query").get_ref<const std::string&>();
}

const json& values_arg(const json& args) {
    static const json none = json::array();
    if (!args.is_object() || !args.contains("values")) return none;
    return args.at("values");
}

// `compact: true` asks for the column names once and each row as an array.
sql::RowShape shape_arg(const json& args) {
    return args.is_object() && args.value("compact", false) == true ? sql::RowShape::Columns : sql::RowShape::Objects;
}

json result_json(const sql::ExecResult& r) {
    return json{{"rowsAffected", r.rows_affected}, {"lastInsertId", r.last_insert_id}};
}

// Whether a select can run on a read-only connection beside the writer: its first word is SELECT,
// WITH or VALUES. (A WITH that writes is found once prepared and handed to the writer.)
bool reads_only(const json& args) {
    if (!args.is_object() || !args.contains("query") || !args.at("query").is_string()) return false;
    const std::string word = sql::first_keyword(args.at("query").get_ref<const std::string&>());
    return word == "SELECT" || word == "WITH" || word == "VALUES";
}

struct BatchStatement {
    const std::string* sql;
    const json* values;
    bool must_change = false;
    bool ignore_errors = false;
};

std::vector<BatchStatement> parse_batch(const json& args) {
    if (!args.is_object() || !args.contains("statements") || !args.at("statements").is_array())
        throw sql::Error(0, "statements must be a list of {sql, values}");
    static const json no_values = json::array();
    std::vector<BatchStatement> out;
    std::size_t k = 0;
    for (const json& s : args.at("statements")) {
        const std::string where = "batch statement " + std::to_string(k++);
        if (!s.is_object() || !s.contains("sql") || !s.at("sql").is_string())
            throw sql::Error(0, where + ": sql must be a text");
        BatchStatement b{&s.at("sql").get_ref<const std::string&>(), s.contains("values") ? &s.at("values") : &no_values};
        if (!b.values->is_array() && !b.values->is_null()) throw sql::Error(0, where + ": values must be a list");
        b.must_change = s.value("mustChange", false) == true;
        b.ignore_errors = s.value("ignoreErrors", false) == true;
        if (b.must_change && b.ignore_errors)
            throw sql::Error(0, where + ": mustChange and ignoreErrors cannot be combined");
        out.push_back(b);
    }
    return out;
}

bool is_reference(const json& v) { return v.is_object() && v.size() == 1 && v.contains("$lastInsertId"); }

// Replaces each {"$lastInsertId": k} with the lastInsertId of statement k of the batch. Values
// without such a reference are used as they are, without a copy.
const json& resolve_values(const json& values, const json& results, std::size_t index, json& resolved) {
    if (!values.is_array() || std::none_of(values.begin(), values.end(), is_reference)) return values;
    resolved = json::array();
    for (const json& v : values) {
        if (!is_reference(v)) {
            resolved.push_back(v);
            continue;
        }
        const json& ref = v.at("$lastInsertId");
        const std::string where = "batch statement " + std::to_string(index);
        if (!ref.is_number_integer() || ref.get<std::int64_t>() < 0 ||
            static_cast<std::size_t>(ref.get<std::int64_t>()) >= index)
            throw sql::Error(0, where + ": $lastInsertId must name an earlier statement of the batch");
        const json& earlier = results.at(ref.get<std::size_t>());
        if (earlier.is_null())
            throw sql::Error(0, where + ": statement " + ref.dump() + " failed and has no lastInsertId");
        resolved.push_back(earlier.at("lastInsertId"));
    }
    return resolved;
}

// Runs one statement of the interface on `c` under the time limit, with its prepared form cached.
sql::ExecResult run_statement(Connection& c, const std::string& query, const json& values,
                              std::chrono::milliseconds limit) {
    Connection::TimeLimit timed(c, limit);
    sql::StatementCache::Lease stmt = c.prepare(query);
    sql::bind_values(c.get(), stmt.get(), values);
    return sql::run(c.get(), stmt.get());
}

std::string not_loaded(const json& args) {
    const std::string db = text_arg(args, "db");
    return "database " + (db.empty() ? std::string(SqlService::kConnection) : db) + " is not loaded";
}

// A load must never turn a file it cannot use into a new, empty shop, nor lose a write-ahead log
// it did not create: those files are refused with the reason, and left as they are.
std::optional<std::string> refusal_of_files(const std::filesystem::path& file) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path folder = file.parent_path();
    if (fs::is_symlink(fs::symlink_status(file, ec))) {
        const fs::path target = fs::weakly_canonical(file, ec);
        if (ec || target.parent_path() != fs::weakly_canonical(folder, ec))
            return "pos.db is a link to " + target.string() + ", outside the data folder " + folder.string() +
                   "; the program opens only a database inside its folder. Put the file itself there.";
    }
    const fs::path wal = file.string() + "-wal";
    const bool has_main = fs::exists(file, ec);
    const auto main_size = has_main ? fs::file_size(file, ec) : 0;
    const auto wal_size = fs::exists(wal, ec) ? fs::file_size(wal, ec) : 0;
    if ((!has_main || main_size == 0) && wal_size > 0)
        return "pos.db is " + std::string(has_main ? "empty" : "missing") + " but its write-ahead log " +
               wal.string() + " holds " + std::to_string(wal_size) +
               " bytes of data; the database was not opened, so nothing in the log is lost. Restore pos.db "
               "from a backup, or move both files out of the folder to start a new shop.";
    return std::nullopt;
}

std::string journal_mode(Connection& c) {
    Connection::Trusted trusted(c);
    sql::StatementCache::Lease stmt = c.own_statements().get(c.get(), "PRAGMA journal_mode = WAL");
    if (sqlite3_step(stmt.get()) != SQLITE_ROW) sql::throw_engine_error(c.get());
    const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
    return mode ? mode : "";
}

}  // namespace

SqlLimits configured_sql_limits() {
    SqlLimits limits;
#ifdef POS_TEST_HOOKS
    if (const char* ms = std::getenv("POS_TEST_SQL_TIME_LIMIT_MS"))
        limits.statement_time = std::chrono::milliseconds(std::strtol(ms, nullptr, 10));
#endif
    return limits;
}

SqlService::SqlService(std::vector<MigrationScript> migrations, std::function<std::filesystem::path()> database_file,
                       SqlLimits limits)
    : migrations_(std::move(migrations)), database_file_(std::move(database_file)), limits_(limits) {
    if (!database_file_) database_file_ = [] { return paths::database_file(); };
    writer_thread_ = std::thread([this] { writer_loop(); });
    for (unsigned i = 0; i < std::max(1u, limits_.readers); ++i) reader_threads_.emplace_back([this] { reader_loop(); });
}

SqlService::~SqlService() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // A read waiting for its client to take its answer's pieces would hold up the end.
        for (AnswerStream* stream : streams_) stream->cancel();
    }
    writer_wake_.notify_all();
    readers_wake_.notify_all();
    writer_thread_.join();
    for (auto& t : reader_threads_) t.join();
    idle_readers_.clear();
}

std::string_view SqlService::name() const { return "sql"; }

bool SqlService::has_open_connection() const {
    std::lock_guard lock(mutex_);
    return loaded_;
}

void SqlService::run_exclusive(std::function<void(bool connection_open)> job) {
    // On the writer, in order with every call sent before it: a load sent meanwhile waits for it.
    post_write(
        [this, job = std::move(job)] {
            bool open = false;
            {
                std::lock_guard lock(mutex_);
                open = loaded_;
            }
            job(open);
            return Answer::success(nullptr);
        },
        [](Answer) {});
}

void SqlService::with_writer(ConnectionJob job, Done done) {
    post_write(
        [this, job = std::move(job)] {
            if (!writer_) return Answer::failure(not_loaded(json::object()));
            try {
                return job(*writer_);
            } catch (const std::exception& e) {
                return failure_of(writer_.get(), e);
            }
        },
        std::move(done));
}

void SqlService::with_reader(ConnectionJob job, Done done) {
    {
        std::lock_guard lock(mutex_);
        reads_.push_back(ReadJob{writes_queued_, json{{"db", std::string(kConnection)}}, std::move(done), std::move(job)});
    }
    readers_wake_.notify_one();
}

void SqlService::post_write(Work work, Done done) {
    {
        std::lock_guard lock(mutex_);
        ++writes_queued_;
        writes_.push_back(WriteJob{std::move(work), std::move(done)});
    }
    writer_wake_.notify_one();
}

void SqlService::writer_loop() {
    for (;;) {
        WriteJob job;
        {
            std::unique_lock lock(mutex_);
            writer_wake_.wait(lock, [this] { return stopping_ || !writes_.empty(); });
            if (writes_.empty()) break;  // stopping, and every queued call has been answered
            job = std::move(writes_.front());
            writes_.pop_front();
        }
        Answer answer = job.work();
        {
            std::lock_guard lock(mutex_);
            ++writes_done_;
        }
        readers_wake_.notify_all();
        reads_done_.notify_all();
        job.done(std::move(answer));
    }
    writer_.reset();
}

void SqlService::reader_loop() {
    for (;;) {
        ReadJob job;
        std::unique_ptr<Connection> reader;
        std::filesystem::path file;
        std::uint64_t generation = 0;
        bool loaded = false;
        {
            std::unique_lock lock(mutex_);
            readers_wake_.wait(lock, [this] {
                return (stopping_ && reads_.empty()) ||
                       (!reads_.empty() && reads_.front().after_writes <= writes_done_);
            });
            if (reads_.empty()) break;
            job = std::move(reads_.front());
            reads_.pop_front();
            ++reads_running_;
            loaded = loaded_;
            file = file_;
            generation = generation_;
            if (loaded && !idle_readers_.empty()) {
                reader = std::move(idle_readers_.back());
                idle_readers_.pop_back();
            }
            if (job.stream) {
                if (stopping_) job.stream->cancel();
                streams_.push_back(job.stream.get());
            }
        }
        Answer answer;
        bool needs_writer = false;
        if (!loaded || text_arg(job.args, "db") != kConnection) {
            answer = Answer::failure(not_loaded(job.args));
        } else {
            try {
                if (!reader) {
                    reader = std::make_unique<Connection>(file, Connection::Mode::ReadOnly);
                    reader->run_own(kPageCachePragma);
                    reader->run_own(kMemoryMapPragma);
                }
                answer = job.task ? job.task(*reader)
                                  : read_on(*reader, job.args, needs_writer, limits_.statement_time, job.stream.get());
            } catch (const std::exception& e) {
                answer = failure_of(reader.get(), e);
            }
        }
        {
            std::lock_guard lock(mutex_);
            --reads_running_;
            if (job.stream) std::erase(streams_, job.stream.get());
            if (reader && generation == generation_) idle_readers_.push_back(std::move(reader));
            if (needs_writer) {
                // A select that writes after all: the writer runs it.
                ++writes_queued_;
                writes_.push_back(WriteJob{[this, args = std::move(job.args)] { return select(args); }, std::move(job.done)});
                job.stream.reset();
            }
        }
        reads_done_.notify_all();
        if (needs_writer) {
            writer_wake_.notify_one();
            continue;
        }
        reader.reset();  // a connection of an earlier generation is closed here, outside the lock
        job.done(std::move(answer));
    }
}

Answer SqlService::read_on(Connection& reader, const json& args, bool& needs_writer, std::chrono::milliseconds limit,
                           AnswerStream* stream) {
    Connection::TimeLimit timed(reader, limit);
    sql::StatementCache::Lease stmt = reader.prepare(query_arg(args));
    if (!sqlite3_stmt_readonly(stmt.get())) {
        needs_writer = true;
        return Answer::failure("");
    }
    sql::bind_values(reader.get(), stmt.get(), values_arg(args));
    sql::PieceSink sink;
    if (stream)
        sink = [stream, &timed](std::string& piece) {
            // The time spent waiting for the client to take the pieces is not the statement's.
            const auto before = std::chrono::steady_clock::now();
            const bool wanted = stream->push(piece);
            timed.extend(std::chrono::steady_clock::now() - before);
            if (!wanted) throw sql::Error(0, "the answer was no longer wanted: its caller went away");
        };
    return Answer::success_json(
        sql::rows_json(reader.get(), stmt.get(), shape_arg(args), limits_.answer_bytes, std::size_t{1} << 20, sink));
}

// A short read costs far less than handing it to a reader thread and its answer back: with no
// write and no read ahead of it and a reader connection idle, it runs here. nullopt: it must go to
// a reader thread after all (none idle, something ahead of it, it writes, or it ran too long).
std::optional<Answer> SqlService::read_inline(const json& args) {
    if (limits_.inline_read.count() <= 0 || text_arg(args, "db") != kConnection) return std::nullopt;
    std::unique_ptr<Connection> reader;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (!loaded_ || writes_done_ != writes_queued_ || !reads_.empty() || idle_readers_.empty()) return std::nullopt;
        reader = std::move(idle_readers_.back());
        idle_readers_.pop_back();
        ++reads_running_;
        generation = generation_;
    }
    std::optional<Answer> answer;
    bool needs_writer = false;
    try {
        answer = read_on(*reader, args, needs_writer, limits_.inline_read);
        if (needs_writer) answer.reset();
    } catch (const std::exception& e) {
        if (!reader->timed_out()) answer = failure_of(reader.get(), e);
    }
    {
        std::lock_guard lock(mutex_);
        --reads_running_;
        if (generation == generation_) idle_readers_.push_back(std::move(reader));
    }
    reads_done_.notify_all();
    return answer;
}

void SqlService::call(const std::string& operation, const json& args, const CallOrigin& origin, Done done) {
    call_owned(operation, json(args), origin, std::move(done));
}

void SqlService::call_owned(const std::string& operation, json&& args, const CallOrigin& origin, Done done) {
    using Op = Answer (SqlService::*)(const json&);
    Op op = nullptr;
    if (operation == "load") {
        if (text_arg(args, "db") != kConnection)
            return done(Answer::failure("only " + std::string(kConnection) + " can be loaded"));
        return post_write([this] { return load(); }, std::move(done));
    }
    if (operation == "close") {
        const std::string db = text_arg(args, "db");
        if (!db.empty() && db != kConnection) return done(Answer::failure("database " + db + " is not loaded"));
        return post_write([this] { return close_connection(); }, std::move(done));
    }
    if (operation == "select") {
        if (reads_only(args)) {
            if (std::optional<Answer> answer = read_inline(args)) return done(std::move(*answer));
            {
                std::lock_guard lock(mutex_);
                reads_.push_back(ReadJob{writes_queued_, std::move(args), std::move(done), {}, origin.answer_stream});
            }
            readers_wake_.notify_one();
            return;
        }
        op = &SqlService::select;
    } else if (operation == "execute") {
        op = &SqlService::execute;
    } else if (operation == "batch") {
        op = &SqlService::batch;
    }
    if (!op) return done(Answer::failure("plugin:sql|" + operation + " not found"));
    post_write([this, op, args = std::move(args)] { return (this->*op)(args); }, std::move(done));
}

Answer SqlService::failure_of(const Connection* c, const std::exception& e) const {
    if (const auto* engine = dynamic_cast<const sql::Error*>(&e)) return Answer::failure(c ? c->explain(*engine) : e.what());
    return Answer::failure(e.what());
}

Answer SqlService::load() {
    const std::filesystem::path file = database_file_();
    if (!writer_) {
        std::error_code ec;
        const std::filesystem::path folder = file.parent_path();
        std::filesystem::create_directories(folder, ec);
        if (ec) return Answer::failure("cannot create the data folder " + folder.string() + ": " + ec.message());
        if (auto refusal = refusal_of_files(file)) return Answer::failure(*refusal);
        if (access(folder.c_str(), W_OK) != 0)
            return Answer::failure("the data folder " + folder.string() +
                                   " cannot be written; the program needs to write its database there");
        try {
            auto c = std::make_unique<Connection>(file, Connection::Mode::ReadWrite);
            if (sqlite3_db_readonly(c->get(), "main") == 1)
                return Answer::failure("pos.db is read-only (" + file.string() +
                                       "); the program needs to write it. Check the file's permissions.");
            c->run_own("PRAGMA foreign_keys = ON");
            c->run_own(kPageCachePragma);
            c->run_own(kMemoryMapPragma);
            // On every load, not only for a new file: a file left in another mode (an early end of
            // the first load, a file made elsewhere) is put back into write-ahead logging.
            const std::string mode = journal_mode(*c);
            if (mode != "wal")
                return Answer::failure("pos.db cannot be switched to write-ahead logging (it stays in " + mode +
                                       " mode)");
            writer_ = std::move(c);
        } catch (const sql::Error& e) {
            return Answer::failure(e.what());
        }
    }
    try {
        Connection::Trusted trusted(*writer_);
        run_migrations(writer_->get(), migrations_);
    } catch (const MigrationError& e) {
        writer_.reset();
        std::lock_guard lock(mutex_);
        loaded_ = false;
        return Answer::failure(e.what());
    }
    std::lock_guard lock(mutex_);
    loaded_ = true;
    file_ = file;
    return Answer::success(std::string(kConnection));
}

Answer SqlService::close_connection() {
    {
        // Reads that arrived before the close finish first; later ones find the database closed.
        std::unique_lock lock(mutex_);
        reads_done_.wait(lock, [this] {
            return reads_running_ == 0 && (reads_.empty() || reads_.front().after_writes > writes_done_);
        });
        loaded_ = false;
        ++generation_;
        idle_readers_.clear();
    }
    writer_.reset();
    return Answer::success(true);
}

Connection& SqlService::writer_for(const json& args) {
    if (text_arg(args, "db") != kConnection || !writer_) throw sql::Error(0, not_loaded(args));
    return *writer_;
}

Answer SqlService::select(const json& args) {
    try {
        Connection& c = writer_for(args);
        Connection::TimeLimit timed(c, limits_.statement_time);
        sql::StatementCache::Lease stmt = c.prepare(query_arg(args));
        sql::bind_values(c.get(), stmt.get(), values_arg(args));
        return Answer::success_json(sql::rows_json(c.get(), stmt.get(), shape_arg(args), limits_.answer_bytes));
    } catch (const std::exception& e) {
        return failure_of(writer_.get(), e);
    }
}

Answer SqlService::execute(const json& args) {
    try {
        Connection& c = writer_for(args);
        return Answer::success(result_json(run_statement(c, query_arg(args), values_arg(args), limits_.statement_time)));
    } catch (const std::exception& e) {
        return failure_of(writer_.get(), e);
    }
}

Answer SqlService::batch(const json& args) {
    try {
        Connection& c = writer_for(args);
        sqlite3* db = c.get();
        const std::vector<BatchStatement> statements = parse_batch(args);
        json results = json::array();
        c.run_own("BEGIN IMMEDIATE");
        try {
            for (std::size_t k = 0; k < statements.size(); ++k) {
                const BatchStatement& s = statements[k];
                json resolved;
                const json& values = resolve_values(*s.values, results, k, resolved);
                if (s.ignore_errors) {
                    // A follow-up write whose failure must not undo the rest: its own savepoint.
                    c.run_own("SAVEPOINT batch_statement");
                    try {
                        results.push_back(result_json(run_statement(c, *s.sql, values, limits_.statement_time)));
                        c.run_own("RELEASE batch_statement");
                    } catch (const sql::Error&) {
                        // Some errors end the whole transaction; then nothing can be kept.
                        if (sqlite3_get_autocommit(db)) throw;
                        c.run_own("ROLLBACK TO batch_statement");
                        c.run_own("RELEASE batch_statement");
                        results.push_back(nullptr);
                    }
                    continue;
                }
                const sql::ExecResult r = run_statement(c, *s.sql, values, limits_.statement_time);
                if (s.must_change && r.rows_affected == 0)
                    throw sql::Error(0, "batch statement " + std::to_string(k) + " changed no row; nothing was saved");
                results.push_back(result_json(r));
            }
            c.run_own("COMMIT");
        } catch (...) {
            if (!sqlite3_get_autocommit(db)) {
                Connection::Trusted trusted(c);
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            }
            throw;
        }
        return Answer::success(std::move(results));
    } catch (const std::exception& e) {
        return failure_of(writer_.get(), e);
    }
}

}  // namespace pos
