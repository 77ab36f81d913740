// The SQL service (`plugin:sql|…`): one writing connection to pos.db on a worker thread of its
// own, which runs writes (and load and close) one after another in the order they arrive, beside a
// few read-only connections on reader threads that run selects in parallel. A select waits for every
// write that arrived before it, so it sees them; a long read never holds a write.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

#include "host.h"
#include "migrations.h"
#include "sql_connection.h"

namespace pos {

struct SqlLimits {
    // Any one statement from the interface is stopped after this long.
    std::chrono::milliseconds statement_time{30'000};
    // Largest answer of a select, as JSON text.
    std::size_t answer_bytes = std::size_t{256} << 20;
    // Threads (and read-only connections) for selects.
    unsigned readers = 3;
    // A plain read with nothing ahead of it runs at once on the caller's thread, on an idle reader
    // connection, and is answered there; one that takes longer than this is stopped and runs on a
    // reader thread instead. Zero: every read goes to a reader thread.
    std::chrono::milliseconds inline_read{2};
};

// The limits in force: the defaults, or in test builds POS_TEST_SQL_TIME_LIMIT_MS for the time limit.
SqlLimits configured_sql_limits();

class SqlService final : public Service {
public:
    // The only connection string that load accepts.
    static constexpr std::string_view kConnection = "sqlite:pos.db";

    // `migrations` are applied on every load; `database_file` gives the file's path at each load.
    explicit SqlService(std::vector<MigrationScript> migrations = migration_scripts(),
                        std::function<std::filesystem::path()> database_file = {},
                        SqlLimits limits = configured_sql_limits());
    ~SqlService() override;
    SqlService(const SqlService&) = delete;
    SqlService& operator=(const SqlService&) = delete;

    std::string_view name() const override;
    void call(const std::string& operation, const json& args, const CallOrigin& origin, Done done) override;
    void call_owned(const std::string& operation, json&& args, const CallOrigin& origin, Done done) override;

    // True while the connection to pos.db is open. Safe from any thread.
    bool has_open_connection() const;

    // Runs `job` on the service's worker, in arrival order with the calls, so no call runs while
    // it does; `job` is told whether the connection to pos.db is open. The database reset uses it.
    void run_exclusive(std::function<void(bool connection_open)> job);

    // The host's own long work on pos.db (a backup or a restore), beside the interface's calls:
    // `job` runs with the writing connection, in arrival order with the writes, or with a read-only
    // connection on a reader thread once every write that arrived before it is done. Either fails
    // with the usual text when the database is not loaded. `done` is called with the job's answer.
    using ConnectionJob = std::function<Answer(sql::Connection&)>;
    void with_writer(ConnectionJob job, Done done);
    void with_reader(ConnectionJob job, Done done);

private:
    using Work = std::function<Answer()>;
    struct WriteJob {
        Work work;
        Done done;
    };
    struct ReadJob {
        std::uint64_t after_writes;  // writes that must be done first: those that arrived before it
        json args;
        Done done;
        ConnectionJob task;  // the host's own work, run instead of the select in `args`
        std::shared_ptr<AnswerStream> stream = nullptr;  // where the first pieces of a long answer go, if anywhere
    };

    void post_write(Work work, Done done);
    void writer_loop();
    void reader_loop();
    Answer read_on(sql::Connection& reader, const json& args, bool& needs_writer, std::chrono::milliseconds limit,
                   AnswerStream* stream = nullptr);
    std::optional<Answer> read_inline(const json& args);

    // Writer-thread side.
    Answer load();
    Answer close_connection();
    Answer select(const json& args);
    Answer execute(const json& args);
    Answer batch(const json& args);
    sql::Connection& writer_for(const json& args);
    Answer failure_of(const sql::Connection* c, const std::exception& e) const;

    std::vector<MigrationScript> migrations_;
    std::function<std::filesystem::path()> database_file_;
    SqlLimits limits_;
    std::unique_ptr<sql::Connection> writer_;  // touched only on the writer thread

    mutable std::mutex mutex_;
    std::condition_variable writer_wake_, readers_wake_, reads_done_;
    std::deque<WriteJob> writes_;
    std::deque<ReadJob> reads_;
    std::uint64_t writes_queued_ = 0, writes_done_ = 0;
    unsigned reads_running_ = 0;
    bool loaded_ = false;
    std::filesystem::path file_;                                // of the open database
    std::uint64_t generation_ = 0;                              // a close ends the readers' connections
    std::vector<std::unique_ptr<sql::Connection>> idle_readers_;
    bool stopping_ = false;
    std::vector<AnswerStream*> streams_;  // of the reads running: cancelled when the service stops
    std::thread writer_thread_;
    std::vector<std::thread> reader_threads_;
};

}  // namespace pos
