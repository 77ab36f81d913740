// A one-row lookup, large answers and the sale, through the host (a real pos-serve over HTTP) and
// through SQLite alone on the same file, with their ratio; and a sale sent while a year-long report runs.
// The big shop: 100,000 products and 1,000,000 invoice lines; POS_BENCH_SIZE=small seeds 2,000
// products and 10,000 lines (a quick smoke run).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <thread>
#include <vector>

#include "big_shop.h"
#include "json_text.h"
#include "sql_statement.h"

// Passed to posix_spawn in Host::start, so the child inherits this process's environment, with the
// XDG_DATA_HOME that start sets just before.
extern char** environ;

namespace {

using pos::json;
using Clock = std::chrono::steady_clock;

// These defaults give 200,000 invoices of five lines, 1,000,000 lines in all. main lowers both to
// 2,000 for the small shop, and must do so before seeding, since lookup_code and sale_statements
// wrap their product numbers at g_products.
int g_products = 100'000;
int g_invoices = 200'000;
// Set by main before the benchmarks run; open_engine opens this path directly while the host child
// serves the same file.
std::filesystem::path g_db;

const char* kProductsQuery =
    "SELECT p.*, c.name_ar AS category_name FROM products p LEFT JOIN categories c ON c.id = p.category_id "
    "ORDER BY p.id DESC";
// Both ends of the range count, since date() cuts the time off. Wrapping created_at in a function
// also means a plain index on that column cannot narrow the range, so the report stays heavy
// enough to run beside the sales.
const char* kYearReport =
    "SELECT COALESCE(SUM(ii.total), 0) AS revenue, COALESCE(SUM(ii.profit), 0) AS profit, COUNT(*) AS lines "
    "FROM invoices i JOIN invoice_items ii ON ii.invoice_id = i.id "
    "WHERE i.status = 'completed' AND date(i.created_at) >= '2025-01-01' AND date(i.created_at) <= '2025-12-31'";

// --- a pos-serve child and calls to it ------------------------------------------------------

struct Host {
    // 0 means no child is running; stop relies on it.
    pid_t pid = 0;
    unsigned port = 0;
    std::string token;

    // Spawns the host with `home` as its data directory and blocks until it has printed its first
    // line, which carries the port and the token. A pipe or a spawn that fails aborts the run.
    void start(const std::filesystem::path& home) {
        // The binary is looked for beside this benchmark's own executable, so the working
        // directory does not matter.
        const std::string binary = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "pos-serve").string();
        int out[2];
        if (pipe(out) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe's write end; the read end stays with the
        // parent.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // Must come before the spawn: the child gets the environment as it stands at that moment.
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
        if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, environ) != 0) {
            std::cerr << "cannot start " << binary << "\n";
            std::abort();
        }
        // The parent's copy of the write end has to go before the read loop. While it is open, a
        // child that died without printing a newline would leave read() waiting instead of
        // returning 0.
        close(out[1]);
        std::string text;
        // Reading one byte at a time stops exactly at the first newline, with nothing of later
        // output consumed.
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') text.push_back(c);
        close(out[0]);
        // POS_URL=http://127.0.0.1:<port>/?token=<token>
        const auto colon = text.rfind(':');
        // The last colon is the one before the port, as the scheme has an earlier one. stoul stops
        // at the first character that is not a digit, so "8123/?token=ab" gives 8123.
        port = static_cast<unsigned>(std::stoul(text.substr(colon + 1)));
        // 6 is the length of "token="; the rest of the line is the token.
        token = text.substr(text.find("token=") + 6);
    }
    // Waits for the child to end after asking it to, so that main can seed the file or delete the
    // directory once this returns. Clearing pid makes a second call do nothing.
    void stop() {
        if (!pid) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = 0;
    }
};

// One child shared by all the host benchmarks. Curl copies its port and token on construction, so
// a Curl must be built after start and not kept across a restart.
Host g_host;

// libcurl's write callback. A reply may arrive in several pieces, so it appends; it must return
// the number of bytes it was given, as any other number makes libcurl fail the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// A client as a page's would be: one connection, its address and headers set once, a large
// receive buffer, and the reply's text kept from call to call so that it does not grow anew.
struct Curl {
    CURL* h = curl_easy_init();
    curl_slist* headers = nullptr;
    // libcurl keeps pointers to `body` during a call and to `reply` from the constructor on, so
    // both live in the object beside the handle.
    std::string url, token, body, reply;
    Curl() {
        url = "http://127.0.0.1:" + std::to_string(g_host.port) + "/ipc";
        token = "X-POS-Token: " + g_host.token;
        headers = curl_slist_append(nullptr, token.c_str());
        headers = curl_slist_append(headers, "Content-Type: application/json");
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
        // A reply of many megabytes then reaches collect in fewer, larger pieces.
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 512L * 1024);
        // No signal handlers swapped around every call (a page's client has none to swap).
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    }
    // The handle goes first because it still refers to the header list.
    ~Curl() {
        curl_easy_cleanup(h);
        curl_slist_free_all(headers);
    }
    // A copy would share the handle, write into the first object's reply and free both handle and
    // headers twice.
    Curl(const Curl&) = delete;
    Curl& operator=(const Curl&) = delete;
};

// One IPC call; gives the reply's text (the value is not parsed: the page does that).
const std::string& ipc(Curl& curl, const json& body) {
    // Kept in the Curl object because CURLOPT_POSTFIELDS stores the pointer and does not copy the
    // text. Setting it also makes the request a POST.
    curl.body = pos::dump_json(body);
    // collect appends, so the last reply has to be emptied first. The reference ipc returned for
    // that reply shows the new text from here on.
    curl.reply.clear();
    curl_easy_setopt(curl.h, CURLOPT_POSTFIELDS, curl.body.c_str());
    curl_easy_setopt(curl.h, CURLOPT_POSTFIELDSIZE, static_cast<long>(curl.body.size()));
    const CURLcode rc = curl_easy_perform(curl.h);
    // Looking at the first characters costs the same for a short reply and a huge one. A failed
    // call aborts the whole run, so that a quick error cannot pass for a quick answer.
    if (rc != CURLE_OK || curl.reply.rfind("{\"ok\":true", 0) != 0) {
        std::cerr << "IPC failed: " << curl_easy_strerror(rc) << " " << curl.reply.substr(0, 300) << "\n";
        std::abort();
    }
    return curl.reply;
}

// "values" starts empty; the lookup benchmarks put their barcode there before each call. "compact"
// is left out altogether when not wanted, not sent as false.
json select_args(const char* query, bool compact) {
    json args = {{"db", "sqlite:pos.db"}, {"query", query}, {"values", json::array()}};
    if (compact) args["compact"] = true;
    return {{"cmd", "plugin:sql|select"}, {"args", args}};
}

// The statements of a five-line sale: the invoice, then per line its item, the stock and the log.
struct SaleStatement {
    std::string sql;
    json values;
    // Set on the stock log's statements; sale_call passes it on as "ignoreErrors".
    bool ignore_errors = false;
};

// Gives 1 + 5 × 3 = 16 statements. The invoice must stay first: the {"$lastInsertId": 0}
// placeholders in the later ones stand for the row id made by statement 0.
std::vector<SaleStatement> sale_statements(long sale) {
    std::vector<SaleStatement> out;
    out.push_back({"INSERT INTO invoices (invoice_number, subtotal, total, profit, payment_method, status, is_held) "
                   "VALUES ($1, 50, 50, 12, 'cash', 'completed', 0)",
                   json::array({"INV-BENCH-" + std::to_string(sale)})});
    for (int line = 0; line < 5; ++line) {
        const long product = 1 + (sale * 5 + line) * 131 % g_products;
        out.push_back({"INSERT INTO invoice_items (invoice_id, product_id, product_name, quantity, unit_price, cost_price, "
                       "discount, total, profit) VALUES ($1, $2, 'منتج', 1, 10, 7.6, 0, 10, 2.4)",
                       json::array({json{{"$lastInsertId", 0}}, product})});
        out.push_back({"UPDATE products SET stock_qty = stock_qty - $1, updated_at = datetime('now') WHERE id = $2",
                       json::array({1, product})});
        out.push_back({"INSERT INTO stock_log (product_id, change_qty, reason, reference_type, reference_id) "
                       "VALUES ($1, $2, 'sale', 'invoice', $3)",
                       json::array({product, -1, json{{"$lastInsertId", 0}}}), true});
    }
    return out;
}

// Packs the whole sale into one request, so the host's figure holds one round trip for all 16
// statements.
json sale_call(long sale) {
    json statements = json::array();
    for (const auto& s : sale_statements(sale)) {
        json one = {{"sql", s.sql}, {"values", s.values}};
        if (s.ignore_errors) one["ignoreErrors"] = true;
        statements.push_back(std::move(one));
    }
    return {{"cmd", "plugin:sql|batch"}, {"args", {{"db", "sqlite:pos.db"}, {"statements", statements}}}};
}

// Shared by the engine and host benchmarks, which write to the same file. It carries on when the
// library calls a benchmark function again to settle its iteration count, so invoice numbers do
// not repeat within a run.
std::atomic<long> g_sale{0};

// --- SQLite alone ----------------------------------------------------------------------------

pos::sql::DbPtr open_engine() {
    // Opened without the create flag, so the file must exist already; main has the host build it
    // first.
    sqlite3* raw = nullptr;
    sqlite3_open_v2(g_db.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    pos::sql::DbPtr db(raw);
    // The host child has the same file open, so a lock it holds is waited for, up to 5 seconds,
    // before SQLite reports busy.
    sqlite3_busy_timeout(db.get(), 5000);
    // The page cache and memory map the host's connections have, so that both read the file alike.
    sqlite3_exec(db.get(), "PRAGMA cache_size = -32768", nullptr, nullptr, nullptr);
    // 2,147,483,648 bytes is 2 GiB; the negative cache size above counts KiB, so it is 32 MiB.
    sqlite3_exec(db.get(), "PRAGMA mmap_size = 2147483648", nullptr, nullptr, nullptr);
    return db;
}

// The cashier's lookup of a scanned code: one row, its own barcode each time.
const char* kLookupQuery =
    "SELECT p.*, c.name_ar AS category_name FROM products p LEFT JOIN categories c ON c.id = p.category_id "
    "WHERE p.barcode = $1 LIMIT 1";
// Callers pass i * 7919. For the big shop, call 0 gives 6200000000001 and call 1 gives
// 6200000007920. As 7919 shares no factor with the number of products, in either shop size, every
// product comes up once before one repeats.
std::string lookup_code(long i) {
    char out[32];
    std::snprintf(out, sizeof out, "62%011ld", 1 + i % g_products);
    return out;
}

void BM_OneRowLookup_Engine(benchmark::State& state) {
    auto db = open_engine();
    pos::sql::StatementCache cache;
    long i = 0;
    for (auto _ : state) {
        // The cache keeps the prepared statement between iterations, so what is timed is mostly
        // binding, stepping and writing the row as JSON.
        auto stmt = cache.get(db.get(), kLookupQuery);
        pos::sql::bind_values(db.get(), stmt.get(), json::array({lookup_code(i++ * 7919)}));
        benchmark::DoNotOptimize(pos::sql::rows_json(db.get(), stmt.get(), pos::sql::RowShape::Columns, 1u << 20));
    }
}
BENCHMARK(BM_OneRowLookup_Engine)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_OneRowLookup_Host(benchmark::State& state) {
    Curl curl;
    json call = select_args(kLookupQuery, true);
    long i = 0;
    for (auto _ : state) {
        // The request is built once and just its values are replaced, which keeps the client's own
        // work small.
        call["args"]["values"] = json::array({lookup_code(i++ * 7919)});
        benchmark::DoNotOptimize(ipc(curl, call));
    }
}
// Real time is needed here: the host works in another process, and this process's CPU time would
// leave that work out.
BENCHMARK(BM_OneRowLookup_Host)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Times `engine` and `host` taking turns, `block` calls of each per iteration, so that both see the
// machine as it is at that moment (a virtual machine's speed drifts by tens of percent over
// seconds). Each side's turn starts with `warm` calls left untimed, so that neither is timed on
// caches the other just emptied. Gives both times per call (µs) and their ratio.
template <typename Engine, typename Host>
void take_turns(benchmark::State& state, int block, int warm, Engine engine, Host host) {
    double engine_s = 0, host_s = 0;
    // Counts the timed calls of one side and serves as the base of the argument handed to both, so
    // engine and host get the same lookups.
    long call = 0;
    for (auto _ : state) {
        // The warm calls use the arguments the timed block is about to begin with. With block 500
        // and warm 20, the first iteration runs calls 0 to 19 untimed and then 0 to 499 timed; the
        // next one starts at 500.
        for (int k = 0; k < warm; ++k) engine(call + k);
        const auto t0 = Clock::now();
        for (int k = 0; k < block; ++k) engine(call + k);
        const auto t1 = Clock::now();
        for (int k = 0; k < warm; ++k) host(call + k);
        const auto t2 = Clock::now();
        for (int k = 0; k < block; ++k) host(call + k);
        const auto t3 = Clock::now();
        call += block;
        engine_s += std::chrono::duration<double>(t1 - t0).count();
        host_s += std::chrono::duration<double>(t3 - t2).count();
        // The library gets the two timed blocks without the warm calls. Its own table therefore
        // shows engine and host together for a whole block; the figures per call are in the
        // counters.
        state.SetIterationTime(std::chrono::duration<double>((t1 - t0) + (t3 - t2)).count());
    }
    // For example, 0.01 s over 500 calls gives 20 µs.
    state.counters["engine_us"] = engine_s / static_cast<double>(call) * 1e6;
    state.counters["host_us"] = host_s / static_cast<double>(call) * 1e6;
    // Above 1 the host is the slower side. RatioReporter recognises paired runs by this counter's
    // name.
    state.counters["ratio"] = host_s / engine_s;
}

// The lookup both ways, paired.
void BM_OneRowLookup_Paired(benchmark::State& state) {
    auto db = open_engine();
    pos::sql::StatementCache cache;
    Curl curl;
    json call = select_args(kLookupQuery, true);
    take_turns(
        state, 500, 20,
        [&](long i) {
            auto stmt = cache.get(db.get(), kLookupQuery);
            pos::sql::bind_values(db.get(), stmt.get(), json::array({lookup_code(i * 7919)}));
            benchmark::DoNotOptimize(pos::sql::rows_json(db.get(), stmt.get(), pos::sql::RowShape::Columns, 1u << 20));
        },
        [&](long i) {
            call["args"]["values"] = json::array({lookup_code(i * 7919)});
            benchmark::DoNotOptimize(ipc(curl, call));
        });
}
// Manual time is what makes the library use the SetIterationTime figure from take_turns.
BENCHMARK(BM_OneRowLookup_Paired)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

// SQLite alone stepping the whole product table and reading every column once; its row count.
std::size_t step_whole_table(sqlite3_stmt* stmt) {
    std::size_t rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const int n = sqlite3_column_count(stmt);
        for (int i = 0; i < n; ++i) {
            // Each value is fetched by its own stored type, so SQLite converts nothing. NULLs and
            // blobs are passed over.
            switch (sqlite3_column_type(stmt, i)) {
            case SQLITE_INTEGER: benchmark::DoNotOptimize(sqlite3_column_int64(stmt, i)); break;
            case SQLITE_FLOAT: benchmark::DoNotOptimize(sqlite3_column_double(stmt, i)); break;
            case SQLITE_TEXT: benchmark::DoNotOptimize(sqlite3_column_text(stmt, i)); break;
            default: break;
            }
        }
        ++rows;
    }
    // Readies the statement for the next pass and ends its read of the file, which would otherwise
    // stay open between passes.
    sqlite3_reset(stmt);
    return rows;
}

void BM_LargeAnswer_Engine(benchmark::State& state) {
    auto db = open_engine();
    // Prepared once, outside the timed loop. No JSON is built on this side, so the ratio charges
    // the host for writing the answer and sending it as well as for the query.
    pos::sql::StmtPtr stmt = pos::sql::prepare_one(db.get(), kProductsQuery);
    std::size_t rows = 0;
    for (auto _ : state) rows = step_whole_table(stmt.get());
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_LargeAnswer_Engine)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LargeAnswer_Host(benchmark::State& state) {
    Curl curl;
    std::size_t bytes = 0;
    // Just the length of the reply is kept, for the MB counter in millions of bytes.
    for (auto _ : state) bytes = ipc(curl, select_args(kProductsQuery, state.range(0) == 1)).size();
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
// Arg 1: the compact form the interface asks for; arg 0: row objects.
BENCHMARK(BM_LargeAnswer_Host)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

// The whole table both ways, paired, one of each per turn.
void BM_LargeAnswer_Paired(benchmark::State& state) {
    auto db = open_engine();
    pos::sql::StmtPtr stmt = pos::sql::prepare_one(db.get(), kProductsQuery);
    Curl curl;
    const json call = select_args(kProductsQuery, state.range(0) == 1);
    take_turns(
        state, 1, 1, [&](long) { benchmark::DoNotOptimize(step_whole_table(stmt.get())); },
        [&](long) { benchmark::DoNotOptimize(ipc(curl, call)); });
}
BENCHMARK(BM_LargeAnswer_Paired)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_Sale_Engine(benchmark::State& state) {
    auto db = open_engine();
    pos::sql::StatementCache cache;
    // Runs one statement to its end through the cache; the result carries the last insert id that
    // the invoice's lines need.
    const auto run = [&](const std::string& sql, const json& values) {
        auto stmt = cache.get(db.get(), sql);
        pos::sql::bind_values(db.get(), stmt.get(), values);
        return pos::sql::run(db.get(), stmt.get());
    };
    for (auto _ : state) {
        const auto statements = sale_statements(++g_sale);
        // Takes the write lock at once, so any waiting happens here under the busy timeout and not
        // halfway through the sale.
        run("BEGIN IMMEDIATE", json::array());
        const auto invoice = run(statements[0].sql, statements[0].values).last_insert_id;
        for (std::size_t k = 1; k < statements.size(); ++k) {
            json values = statements[k].values;
            // Does by hand what the placeholders ask for: [{"$lastInsertId": 0}, 656] becomes
            // [invoice id, 656]. It works on a copy, as the statements are const.
            for (auto& v : values)
                if (v.is_object()) v = invoice;
            run(statements[k].sql, values);
        }
        run("COMMIT", json::array());
    }
}
BENCHMARK(BM_Sale_Engine)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Sale_Host(benchmark::State& state) {
    Curl curl;
    for (auto _ : state) ipc(curl, sale_call(++g_sale));
}
BENCHMARK(BM_Sale_Host)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A sale while a year-long report runs again and again beside it: its latency, and the slowest.
void BM_SaleBesideYearReport_Host(benchmark::State& state) {
    std::atomic<bool> stop{false};
    std::atomic<int> reports{0};
    // A plain double is enough: the reporter thread writes it and this thread reads it after the
    // join.
    double report_ms = 0;
    std::thread reporter([&] {
        // The thread needs a client of its own, since a curl handle must not be used by two
        // threads at once.
        Curl curl;
        while (!stop) {
            const auto t0 = Clock::now();
            ipc(curl, select_args(kYearReport, true));
            report_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            ++reports;
        }
    });
    // Sales go on untimed until one report has finished, so the timed loop does not start against
    // an idle host.
    while (reports == 0) {  // the report is warm and running
        Curl fresh;
        ipc(fresh, sale_call(++g_sale));
    }
    Curl curl;
    double slowest = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        ipc(curl, sale_call(++g_sale));
        slowest = std::max(slowest, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    // The reporter sees this after its current report, so the join may wait for one whole report.
    stop = true;
    reporter.join();
    state.counters["slowest_ms"] = slowest;
    state.counters["report_ms"] = report_ms;
}
BENCHMARK(BM_SaleBesideYearReport_Host)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Prints each host figure beside SQLite alone, with the ratio, after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration) {
                times_[r.benchmark_name()] = r.GetAdjustedRealTime();
                if (r.counters.count("ratio")) paired_[r.benchmark_name()] = r.counters;
            }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        // The names must match benchmark_name() letter for letter, with arguments and suffixes
        // such as /real_time. A pair with a side that did not run, through a filter for example,
        // is left out of the list.
        const std::pair<const char*, const char*> pairs[] = {
            {"BM_OneRowLookup_Host/real_time", "BM_OneRowLookup_Engine/real_time"},
            {"BM_LargeAnswer_Host/1/real_time", "BM_LargeAnswer_Engine/real_time"},
            {"BM_LargeAnswer_Host/0/real_time", "BM_LargeAnswer_Engine/real_time"},
            {"BM_Sale_Host/real_time", "BM_Sale_Engine/real_time"},
            {"BM_SaleBesideYearReport_Host/min_time:3.000/real_time", "BM_Sale_Engine/real_time"},
        };
        std::printf("\nthrough the host / SQLite alone (same file):\n");
        for (const auto& [host, engine] : pairs)
            if (times_.count(host) && times_.count(engine))
                std::printf("  %-42s %10.3f  /  %10.3f  =  %.2f\n", host, times_[host], times_[engine],
                            times_[host] / times_[engine]);
        for (const auto& [name, c] : paired_)
            std::printf("  %-42s %10.1f µs / %10.1f µs  =  %.2f   (paired, taking turns)\n", name.c_str(),
                        static_cast<double>(c.at("host_us")), static_cast<double>(c.at("engine_us")),
                        static_cast<double>(c.at("ratio")));
    }

private:
    std::map<std::string, double> times_;
    std::map<std::string, benchmark::UserCounters> paired_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (const char* size = std::getenv("POS_BENCH_SIZE"); size && std::string(size) == "small") {
        g_products = 2'000;
        g_invoices = 2'000;
    }
    // Done before any other thread exists, as libcurl's global setup may not be thread-safe.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::string tmpl = (std::filesystem::temp_directory_path() / "pos-bench-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs a buffer it may change.
    const std::filesystem::path home = mkdtemp(tmpl.data());
    g_db = home / "com.talvorin.pos" / "pos.db";
    {
        g_host.start(home);  // its first load builds the schema
        Curl curl;
        ipc(curl, {{"cmd", "plugin:sql|load"}, {"args", {{"db", "sqlite:pos.db"}}}});
        // The child is stopped before seeding, so the seeder does not share the file with a
        // running host.
        g_host.stop();
    }
    bench::seed_big_shop(g_db, g_products, g_invoices);
    g_host.start(home);
    {
        Curl curl;
        // The restarted child has to load the database again before the benchmarks send it
        // queries.
        ipc(curl, {{"cmd", "plugin:sql|load"}, {"args", {{"db", "sqlite:pos.db"}}}});
    }
    std::cerr << "seeded " << g_products << " products, " << g_invoices * 5 << " invoice lines\n";
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The child must be gone before its data directory is removed below.
    g_host.stop();
    benchmark::Shutdown();
    curl_global_cleanup();
    std::filesystem::remove_all(home);
    return 0;
}
