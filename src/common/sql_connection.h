// A SQLite connection opened defensively, for statements that come from outside the host:
// defensive mode, no extensions, no attached databases, no FTS3 tokenizer registration, an
// untrusted schema, a cap on the size of one value, and an authorizer that refuses what the
// interface never needs (transaction control, writing pragmas, temporary triggers and views,
// fts3_tokenizer(), changing the migration record, the shape of the engine's own tables or their rows).
// The owner's own statements (migrations, its transactions) run inside a `Trusted` scope; what a
// trigger does is never trusted, since the outside may have made the trigger. Each statement of the
// outside can be given a time limit, after which it is interrupted.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "sql_statement.h"

namespace pos::sql {

class Connection {
public:
    enum class Mode { ReadWrite, ReadOnly };

    // Opens an existing `file` or, for ReadWrite, creates it. Throws Error with the engine's text.
    Connection(const std::filesystem::path& file, Mode mode);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* get() const { return db_.get(); }
    // A statement of the outside, prepared on first use and then kept. The owner's own ones are kept
    // apart: a text prepared as the owner's must never be lent to the outside.
    StatementCache::Lease prepare(std::string_view sql);
    StatementCache& own_statements() { return own_; }

    // While alive, statements are the owner's: nothing is refused and no time limit applies.
    class Trusted {
    public:
        explicit Trusted(Connection& c);
        ~Trusted();
        Trusted(const Trusted&) = delete;
        Trusted& operator=(const Trusted&) = delete;

    private:
        Connection& c_;
        bool was_;
    };

    // While alive, a statement running past `limit` (counted from the scope's start) is interrupted.
    class TimeLimit {
    public:
        TimeLimit(Connection& c, std::chrono::milliseconds limit);
        ~TimeLimit();
        TimeLimit(const TimeLimit&) = delete;
        TimeLimit& operator=(const TimeLimit&) = delete;
        // Moves the limit later by `waited`: time the statement spent held up by its reader, not running.
        void extend(std::chrono::steady_clock::duration waited);

    private:
        Connection& c_;
    };

    // Whether the last statement run under a TimeLimit was stopped by it.
    bool timed_out() const;

    // Runs the owner's own script (trusted).
    void run_own(std::string_view sql);

    // The text to report for an error of this connection: a refusal says what was refused and
    // why, an interruption by the time limit says so; anything else keeps the engine's text.
    std::string explain(const Error& e) const;

    struct Guard;

private:
    DbPtr db_;
    std::unique_ptr<Guard> guard_;
    StatementCache outside_;
    StatementCache own_{16};
};

}  // namespace pos::sql
