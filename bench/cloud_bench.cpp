// Load on pos-cloud: 1,000 devices of 200 shops each push 50 row events, then each pulls what the
// other devices of its shop pushed. On SQLite, on PostgreSQL with one instance, and on PostgreSQL
// with two instances sharing the database (devices alternate between them). Reported: events per
// second of the push and pull phases and the 99th percentile of a push's and a pull's latency.
// Then what large requests cost the service in memory (its peak resident size, each in a fresh
// process): eight 200 MB uploads at once with a wrong key, one 200 MB backup up and down, and a
// 30 MB snapshot of small rows.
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

void BM_CloudSyncSqlite(benchmark::State& state) { run_scenario(state, false, 1); }
void BM_CloudSyncPostgres(benchmark::State& state) { run_scenario(state, true, 1); }
void BM_CloudSyncPostgresTwoInstances(benchmark::State& state) { run_scenario(state, true, 2); }

BENCHMARK(BM_CloudSyncSqlite)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_CloudSyncPostgres)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_CloudSyncPostgresTwoInstances)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_CloudMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
