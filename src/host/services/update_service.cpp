/*
 * Answers two operations, each on a detached thread that works on copies of the settings, so
 * `call` returns before the result reaches `done`; bad arguments, an unknown `rid` and an unknown
 * operation are answered at once instead. A check fills in the feed's URL, reads the manifest and
 * files a newer package under a number in the shared, mutex-guarded state. An install must bring
 * that number back, so it has to follow a check on the same service. It then downloads into
 * memory, verifies those bytes and renames them over the executable.
 */
#include "update_service.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "config.h"
#include "update_signature.h"

namespace pos {
namespace fs = std::filesystem;

namespace {

constexpr const char* kProgressEvent = "updater://progress";
const std::string kTarget(config::kUpdateTarget);
const std::string kArch(config::kUpdateArch);

// Owning the handles through unique_ptr lets the many early returns below release them without
// cleanup code at each one.
struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// Returns a null pointer when libcurl gives no handle, which callers test before setting more
// options. The limits set here hold for both checks and downloads; an overall time limit is left
// to the caller.
CurlPtr new_request(const std::string& url) {
    // Check and install threads can get here at the same moment, and global initialisation must
    // have finished before either makes a handle.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CurlPtr curl(curl_easy_init());
    if (!curl) return curl;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects have their own protocol list, so a feed cannot send the transfer on to another
    // scheme such as file.
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 30L);
    // Requests run on worker threads, where libcurl must not use signals for its timeouts.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    // A stalled transfer (under 1 byte/s for 60 s) is abandoned rather than waited on for ever.
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, "Talvorin-Updater/1.3.0");
    return curl;
}

// libcurl takes any return value other than the number of bytes offered as a write error and
// aborts the transfer.
size_t append_to_string(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// expanded again. In "/{{arch}}/x" with "arm", the match at 1 gives "/arm/x" and the search goes
// on at 4. `from` must not be empty, or the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
}

// Writes `data` next to `target` and renames it over `target`: the old file stays whole until the
// new one is complete. Empty on success, else why it failed.
std::string replace_file_atomically(const fs::path& target, const std::string& data) {
    // The temporary file has to be in the target's own folder because rename works only within one
    // filesystem.
    const fs::path dir = target.parent_path();
    // mkostemp overwrites the six X characters in place with a unique suffix, so `temp` holds the
    // real name afterwards. A target named "pos" gets a hidden neighbour starting with
    // ".pos.update-".
    std::string temp = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return std::string("cannot create a file beside ") + target.string() + ": " + std::strerror(errno);
    auto fail = [&](const std::string& what) {
        // The text is built before the cleanup, since close and unlink may overwrite errno.
        const std::string text = what + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        return text;
    };
    size_t written = 0;
    // write may accept fewer bytes than asked, so the loop continues from the count reached; a
    // call interrupted by a signal is simply repeated.
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("cannot write the new program");
        written += static_cast<size_t>(n);
    }
    struct stat old {};
    // The old file's permission bits carry over, with 0755 when there is none to read. mkostemp
    // creates the file for its owner alone, so the mode has to be set explicitly; an old mode of
    // 0644 becomes 0744 through the added execute bit.
    const mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0755;
    if (::fchmod(fd, mode | S_IXUSR) != 0) return fail("cannot make the new program executable");
    // The contents must reach the disk before the rename, or a power cut could leave the target's
    // name on an incomplete file.
    if (::fsync(fd) != 0) return fail("cannot flush the new program");
    ::close(fd);
    // A program already running from the old file keeps running, because rename changes the name
    // and leaves the old inode open.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const std::string text = std::string("cannot replace ") + target.string() + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return text;
    }
    return {};
}

}  // namespace

UpdateSettings configured_update_settings() {
    UpdateSettings s{std::string(config::update_endpoint()), std::string(config::update_pubkey()),
                     std::string(config::kVersion), {}};
    std::error_code ec;
    // The link gives the resolved path of the running executable, so an install does not rename
    // over a symlink. On failure the path stays empty, which an install reports as unknown. After
    // an install Linux adds " (deleted)" to this link, so the path has to be read beforehand.
    s.target = fs::read_symlink("/proc/self/exe", ec);
#ifdef POS_TEST_HOOKS
    // A variable that is set but empty leaves the build's value in place, as it does for the two
    // below.
    if (const char* v = std::getenv("POS_TEST_UPDATE_ENDPOINT"); v && *v) s.endpoint = v;
    if (const char* v = std::getenv("POS_TEST_UPDATE_PUBKEY"); v && *v) s.pubkey = v;
    if (const char* v = std::getenv("POS_TEST_UPDATE_TARGET"); v && *v) s.target = v;
#endif
    return s;
}

// The state is held by shared_ptr because a detached thread may still use it after the service is
// gone. The event sink is only borrowed.
UpdateService::UpdateService(UpdateSettings settings, EventSink* events)
    : settings_(std::move(settings)), events_(events), state_(std::make_shared<State>()) {}

std::string_view UpdateService::name() const { return "updater"; }

void UpdateService::call(const std::string& operation, const json& args, const CallOrigin&, Done done) {
    if (operation == "check") {
        // Captures copies and the shared state rather than `this`, so the thread does not depend
        // on the service's lifetime.
        std::thread([settings = settings_, state = state_, done = std::move(done)] {
            std::string url = settings.endpoint;
            replace_all(url, "{{target}}", kTarget);
            replace_all(url, "{{arch}}", kArch);
            replace_all(url, "{{current_version}}", settings.current_version);
            CurlPtr curl = new_request(url);
            if (!curl) return done(Answer::failure("Update check failed: cannot start a request"));
            std::string body;
            // libcurl keeps only a pointer to the list, so it has to live until the transfer is
            // over.
            SlistPtr headers(curl_slist_append(nullptr, "Accept: application/json"));
            curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
            curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &append_to_string);
            curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
            // Bounds the whole check at 120 seconds. The download sets no such limit, since a
            // large package may take long and the stall rule already ends a dead transfer.
            curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 120L);
            if (CURLcode rc = curl_easy_perform(curl.get()); rc != CURLE_OK)
                return done(Answer::failure(std::string("Update check failed: ") + curl_easy_strerror(rc)));
            long status = 0;
            curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
            // 204 is the feed's way of saying there is no update. It yields success with null, the
            // same answer as a version that is not newer.
            if (status == 204) return done(Answer::success(nullptr));
            if (status < 200 || status > 299)
                return done(Answer::failure("Update check failed: the feed answered HTTP " + std::to_string(status)));
            // With exceptions turned off, malformed JSON gives a discarded value to test for; an
            // exception leaving this thread would end the process.
            const json manifest = json::parse(body, nullptr, false);
            if (manifest.is_discarded() || !manifest.is_object() || !manifest.contains("version") ||
                !manifest["version"].is_string())
                return done(Answer::failure("Update check failed: the feed's answer is not an update manifest"));
            const std::string version = manifest["version"].get<std::string>();
            // An empty result means the versions could not be compared; zero or less means the
            // offered one is the same or older.
            const auto newer = compare_versions(version, settings.current_version);
            if (!newer) return done(Answer::failure("Update check failed: invalid version \"" + version + "\""));
            if (*newer <= 0) return done(Answer::success(nullptr));

            const std::string platform = std::string(kTarget) + "-" + kArch;
            // The manifest itself serves as the entry unless `platforms` has one for this
            // platform, so a flat manifest with `url` and `signature` at its top level works too.
            const json* entry = &manifest;
            if (manifest.contains("platforms") && manifest["platforms"].is_object() &&
                manifest["platforms"].contains(platform))
                entry = &manifest["platforms"][platform];
            if (!entry->is_object() || !entry->contains("url") || !(*entry)["url"].is_string() ||
                !entry->contains("signature") || !(*entry)["signature"].is_string())
                return done(Answer::failure("Update check failed: the feed names no signed package for " + platform));
            Pending pending{version, (*entry)["url"].get<std::string>(), (*entry)["signature"].get<std::string>()};
            int rid;
            {
                // Checks may run in parallel, so the number and its entry are taken under one
                // lock. Numbers start at 1, and each successful find gets a new one.
                std::lock_guard lock(state->mutex);
                rid = state->next_rid++;
                state->pending[rid] = std::move(pending);
            }
            // Optional fields that are missing or not strings are reported as null rather than
            // failing the check.
            auto text = [&](const char* key) {
                return manifest.contains(key) && manifest[key].is_string() ? manifest[key] : json();
            };
            done(Answer::success(json{{"rid", rid},
                                      {"version", version},
                                      {"currentVersion", settings.current_version},
                                      {"date", text("pub_date")},
                                      {"body", text("notes")}}));
        }).detach();
        return;
    }

    if (operation == "download_and_install") {
        if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_integer())
            return done(Answer::failure("invalid args `rid` for command `download_and_install`: expected an integer"));
        Pending pending;
        {
            std::lock_guard lock(state_->mutex);
            auto it = state_->pending.find(args["rid"].get<int>());
            if (it == state_->pending.end()) return done(Answer::failure("Unknown update: check for updates again"));
            // Copied out so that the lock is not held during the download. The entry stays in the
            // map, so the same `rid` can be tried again after a failure.
            pending = it->second;
        }
        std::thread([settings = settings_, events = events_, pending, done = std::move(done)] {
            std::string error;
            // The key is parsed first, so an unusable one ends the install before anything is
            // downloaded.
            auto key = parse_minisign_public_key(settings.pubkey, error);
            if (!key) return done(Answer::failure("Update refused: " + error));
            // Events are handed to `run_on_main` instead of being emitted from this thread;
            // without a sink they are dropped.
            auto emit = [events](json payload) {
                if (events)
                    run_on_main([events, payload = std::move(payload)] { events->emit(kProgressEvent, payload); });
            };

            struct Download {
                CURL* curl;
                std::string data;
                bool started = false;
                std::function<void(json)> emit;
            } download{nullptr, {}, false, emit};
            CurlPtr curl = new_request(pending.url);
            if (!curl) return done(Answer::failure("Update download failed: cannot start a request"));
            download.curl = curl.get();
            // Makes an HTTP status of 400 or more a failed transfer, so an error page is not
            // collected as if it were the package.
            curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
            curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &download);
            curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION,
                             +[](char* data, size_t size, size_t n, void* p) -> size_t {
                                 auto* d = static_cast<Download*>(p);
                                 // The response headers are in by the first chunk, so the length
                                 // can be asked for here. libcurl gives -1 when the server named
                                 // none, which goes out as null; a 5000-byte package announces
                                 // 5000.
                                 if (!d->started) {
                                     d->started = true;
                                     curl_off_t length = -1;
                                     curl_easy_getinfo(d->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
                                     d->emit(json{{"event", "Started"},
                                                  {"data", {{"contentLength", length >= 0 ? json(length) : json()}}}});
                                 }
                                 d->data.append(data, size * n);
                                 d->emit(json{{"event", "Progress"}, {"data", {{"chunkLength", size * n}}}});
                                 return size * n;
                             });
            if (CURLcode rc = curl_easy_perform(curl.get()); rc != CURLE_OK)
                return done(Answer::failure(std::string("Update download failed: ") + curl_easy_strerror(rc)));
            // An empty body never reaches the write callback, so Started is sent here to keep it
            // ahead of Finished.
            if (!download.started)
                emit(json{{"event", "Started"}, {"data", {{"contentLength", 0}}}});
            // Finished marks the end of the transfer only; verification and replacement can still
            // fail, and `done` carries that outcome.
            emit(json{{"event", "Finished"}});

            // Verification works on the same buffer that is written below, and nothing touches the
            // disk until it has passed.
            if (std::string why = verify_minisign(*key, download.data, pending.signature); !why.empty())
                return done(Answer::failure("Update refused: " + why));
            if (settings.target.empty()) return done(Answer::failure("Update install failed: the program's path is unknown"));
            if (std::string why = replace_file_atomically(settings.target, download.data); !why.empty())
                return done(Answer::failure("Update install failed: " + why));
            done(Answer::success(nullptr));
        }).detach();
        return;
    }
    done(Answer::failure("plugin:updater|" + operation + " not found"));
}

}  // namespace pos
