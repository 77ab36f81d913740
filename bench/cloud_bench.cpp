// Load on pos-cloud: 1,000 devices of 200 shops each push 50 row events, then each pulls what the
// other devices of its shop pushed. On SQLite, on PostgreSQL with one instance, and on PostgreSQL
// with two instances sharing the database (devices alternate between them). Reported: events per
// second of the push and pull phases and the 99th percentile of a push's and a pull's latency.
// Then what large requests cost the service in memory (its peak resident size, each in a fresh
// process): eight 200 MB uploads at once with a wrong key, one 200 MB backup up and down, and a
// 30 MB snapshot of small rows; what JSON requests cost it (a 3.9 MB push of small events with a
// wrong key, sixteen at once, a 30 MB snapshot whose key is only in its body, right and wrong).
// And a flood of 1,100 connections that send a push's head and then its body a byte every few
// seconds: how many of eight health requests are answered meanwhile, and how soon the service
// answers once the flood has gone.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>

#include "cloud_test_support.h"
#include "store.h"

namespace {

using namespace pos::cloud_test;

constexpr int kShops = 200, kDevicesPerShop = 5, kEventsPerPush = 50, kClients = 32;

double p99(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(v.size() * 0.99))];
}

// Runs `work(device)` for every device on kClients threads; returns each call's milliseconds.
template <typename F>
std::vector<double> in_parallel(int devices, F work) {
    std::atomic<int> next{0};
    std::vector<std::vector<double>> times(kClients);
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t)
        threads.emplace_back([&, t] {
            for (int d; (d = next++) < devices;) {
                const auto start = std::chrono::steady_clock::now();
                work(d);
                times[t].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
        });
    for (auto& th : threads) th.join();
    std::vector<double> all;
    for (auto& v : times) all.insert(all.end(), v.begin(), v.end());
    return all;
}

void run_scenario(benchmark::State& state, bool postgres, int instances) {
    for (auto _ : state) {
        TempDir dir;
        const std::string database = postgres ? cluster().new_database() : (dir.path() / "cloud.db").string();
        std::vector<std::string> keys;
        {
            auto store = pos::cloud::Store::open(database);
            for (int s = 0; s < kShops; ++s) {
                keys.push_back("BENCH-SHOP-" + std::to_string(s));
                store->create_account(keys.back(), "shop " + std::to_string(s));
            }
        }
        std::vector<std::unique_ptr<CloudProcess>> servers;
        for (int i = 0; i < instances; ++i) servers.push_back(std::make_unique<CloudProcess>(database));
        const int devices = kShops * kDevicesPerShop;
        auto url_of = [&](int d) { return servers[d % instances]->url(); };
        auto key_of = [&](int d) { return keys[d / kDevicesPerShop]; };

        std::atomic<long> failures{0}, pulled{0};
        auto phase_start = std::chrono::steady_clock::now();
        const auto pushes = in_parallel(devices, [&](int d) {
            json events = json::array();
            for (int e = 0; e < kEventsPerPush; ++e) {
                const std::string uid = "d" + std::to_string(d) + "-r" + std::to_string(e);
                events.push_back({{"eventId", "ev-" + uid},
                                  {"tableName", "products"},
                                  {"action", "update"},
                                  {"rowId", 0},
                                  {"data", {{"table", "products"}, {"action", "update"}, {"uid", uid},
                                            {"data", {{"name_ar", "منتج"}, {"sell_price", 12.5}, {"stock_qty", 40}}}}}});
            }
            const json body = {{"licenseKey", key_of(d)}, {"deviceId", "device-" + std::to_string(d)}, {"events", events}};
            if (http("POST", url_of(d) + "/api/sync/push", body.dump()).status != 200) ++failures;
        });
        const double push_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - phase_start).count();

        phase_start = std::chrono::steady_clock::now();
        const auto pulls = in_parallel(devices, [&](int d) {
            // The other instance than the one the device pushed through, when there are two.
            const std::string base = servers[(d + 1) % instances]->url();
            HttpAnswer a = http("GET", base + "/api/sync/pull?licenseKey=" + encode(key_of(d)) + "&deviceId=device-" +
                                           std::to_string(d) + "&sinceVersion=0");
            if (a.status != 200) ++failures;
            else pulled += static_cast<long>(a.json_body()["events"].size());
        });
        const double pull_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - phase_start).count();

        const long expected_pulled = static_cast<long>(devices) * (kDevicesPerShop - 1) * kEventsPerPush;
        if (failures || pulled != expected_pulled)
            state.SkipWithError(("failed requests: " + std::to_string(failures) + ", events pulled " +
                                 std::to_string(pulled) + " of " + std::to_string(expected_pulled)).c_str());
        state.counters["push_events_per_s"] = devices * kEventsPerPush / push_seconds;
        state.counters["pull_events_per_s"] = static_cast<double>(pulled) / pull_seconds;
        state.counters["push_p99_ms"] = p99(pushes);
        state.counters["pull_p99_ms"] = p99(pulls);
    }
}

// The peak resident size, in MB, of a fresh pos-cloud on SQLite after `work(url, key)`.
template <typename F>
double peak_mb(F work) {
    TempDir dir;
    const std::string database = (dir.path() / "cloud.db").string();
    const std::string key = new_account(database);
    CloudProcess cloud(database);
    work(cloud.url(), key);
    return static_cast<double>(cloud.peak_kb()) / 1024.0;
}

void BM_CloudMemory(benchmark::State& state) {
    const std::string backup(200u << 20, 'b');
    auto upload = [&](const std::string& url, const std::string& key) {
        return http("POST", url + "/api/backup/upload", backup,
                    {{"Content-Type", "application/octet-stream"}, {"X-License-Key", key}});
    };
    for (auto _ : state) {
        state.counters["idle_mb"] = peak_mb([](const std::string&, const std::string&) {});
        state.counters["eight_wrong_key_200mb_uploads_mb"] = peak_mb([&](const std::string& url, const std::string&) {
            std::vector<std::thread> clients;
            for (int i = 0; i < 8; ++i) clients.emplace_back([&] { upload(url, "WRONG-KEY"); });
            for (auto& c : clients) c.join();
        });
        state.counters["200mb_backup_up_and_down_mb"] = peak_mb([&](const std::string& url, const std::string& key) {
            const HttpAnswer up = upload(url, key);
            if (up.status != 201) return state.SkipWithError(("upload: " + up.body).c_str());
            const HttpAnswer down = http("GET", url + "/api/backup/" + up.json_body()["id"].get<std::string>() +
                                                    "?licenseKey=" + encode(key));
            if (down.body.size() != backup.size()) state.SkipWithError("the download differs");
        });
        state.counters["30mb_snapshot_of_small_rows_mb"] = peak_mb([&](const std::string& url, const std::string& key) {
            std::string rows = "{\"licenseKey\":\"" + key + "\",\"products\":[";
            while (rows.size() < (30u << 20)) rows += "{\"n\":\"a\",\"b\":\"c\"},";
            rows.back() = ']';
            rows += "}";
            if (http("POST", url + "/api/cloud/sync", rows, {{"X-License-Key", key}}).status != 200)
                state.SkipWithError("the snapshot was refused");
        });
    }
}

// A push of `bytes` of small events (the count a push may carry is checked only once the key is).
std::string small_event_push(const std::string& key, std::size_t bytes) {
    std::string body = "{\"licenseKey\":\"" + key + "\",\"deviceId\":\"till-1\",\"events\":[";
    for (int i = 0; body.size() < bytes; ++i)
        body += "{\"eventId\":\"e" + std::to_string(i) +
                "\",\"tableName\":\"products\",\"action\":\"update\",\"data\":{\"uid\":\"u" + std::to_string(i) +
                "\",\"n\":1}},";
    body.back() = ']';
    return body + "}";
}

// A snapshot of small rows of about `bytes`, its key only in the body, after the rows.
std::string small_row_snapshot(const std::string& key, std::size_t bytes) {
    std::string rows = "{\"products\":[";
    while (rows.size() < bytes) rows += "{\"n\":\"a\",\"b\":\"c\"},";
    rows.back() = ']';
    return rows + ",\"licenseKey\":\"" + key + "\"}";
}

void BM_CloudJsonMemory(benchmark::State& state) {
    const std::size_t push_bytes = 3900u * 1000;
    for (auto _ : state) {
        state.counters["one_wrong_key_3.9mb_push_mb"] = peak_mb([&](const std::string& url, const std::string&) {
            const HttpAnswer a = http("POST", url + "/api/sync/push", small_event_push("WRONG-KEY", push_bytes));
            if (a.status != 401) state.SkipWithError(("wrong-key push: " + std::to_string(a.status)).c_str());
        });
        auto sixteen = [&](bool right) {
            return peak_mb([&](const std::string& url, const std::string& key) {
                std::vector<std::thread> clients;
                std::atomic<int> wrong{0};
                for (int i = 0; i < 16; ++i)
                    clients.emplace_back([&] {
                        const HttpAnswer a =
                            http("POST", url + "/api/sync/push", small_event_push(right ? key : "WRONG-KEY", push_bytes));
                        // A right key's push of more events than a push carries is refused after parsing.
                        if (a.status != (right ? 400 : 401)) ++wrong;
                    });
                for (auto& c : clients) c.join();
                if (wrong) state.SkipWithError("a push was answered otherwise than expected");
            });
        };
        state.counters["sixteen_wrong_key_3.9mb_pushes_mb"] = sixteen(false);
        state.counters["sixteen_right_key_3.9mb_pushes_mb"] = sixteen(true);
        for (const bool right : {true, false}) {
            const double mb = peak_mb([&](const std::string& url, const std::string& key) {
                const HttpAnswer a = http("POST", url + "/api/cloud/sync", small_row_snapshot(right ? key : "WRONG-KEY", 30u << 20));
                if (a.status != (right ? 200 : 401)) state.SkipWithError(("snapshot: " + std::to_string(a.status)).c_str());
            });
            state.counters[right ? "30mb_snapshot_key_in_body_mb" : "30mb_snapshot_wrong_key_in_body_mb"] = mb;
        }
    }
}

// 1,100 connections each send a push's head and then a byte of its body every 3 s.
void BM_CloudSlowBodyFlood(benchmark::State& state) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
    setrlimit(RLIMIT_NOFILE, &limit);
    constexpr int kSlow = 1100, kHealth = 8;
    for (auto _ : state) {
        TempDir dir;
        const std::string database = (dir.path() / "cloud.db").string();
        CloudProcess cloud(database);
        std::vector<std::unique_ptr<RawClient>> slow;
        const std::string head = "POST /api/sync/push HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                                 "Content-Length: 100000\r\n\r\n{";
        for (int i = 0; i < kSlow; ++i) {
            try {
                slow.push_back(std::make_unique<RawClient>(cloud.port()));
                slow.back()->send_text(head);
            } catch (const std::exception&) {
                break;
            }
        }
        std::atomic<bool> flooding{true};
        std::thread trickle([&] {
            while (flooding) {
                for (auto& c : slow) c->send_text(" ");
                for (int i = 0; i < 30 && flooding; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        // Eight health requests one after another over 40 s.
        int answered = 0;
        double slowest = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kHealth; ++i) {
            const auto asked = std::chrono::steady_clock::now();
            if (http("GET", cloud.url() + "/api/health").status == 200) ++answered;
            slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
            std::this_thread::sleep_until(start + std::chrono::seconds(5 * (i + 1)));
        }
        flooding = false;
        trickle.join();
        slow.clear();
        const auto gone = std::chrono::steady_clock::now();
        const bool back = http("GET", cloud.url() + "/api/health").status == 200;
        state.counters["slow_connections"] = static_cast<double>(kSlow);
        state.counters["health_answered_of_8"] = answered;
        state.counters["slowest_health_s"] = slowest;
        state.counters["health_after_flood_s"] =
            back ? std::chrono::duration<double>(std::chrono::steady_clock::now() - gone).count() : -1;
    }
}

void BM_CloudSyncSqlite(benchmark::State& state) { run_scenario(state, false, 1); }
void BM_CloudSyncPostgres(benchmark::State& state) { run_scenario(state, true, 1); }
void BM_CloudSyncPostgresTwoInstances(benchmark::State& state) { run_scenario(state, true, 2); }

BENCHMARK(BM_CloudSyncSqlite)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_CloudSyncPostgres)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_CloudSyncPostgresTwoInstances)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_CloudMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_CloudJsonMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_CloudSlowBodyFlood)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
