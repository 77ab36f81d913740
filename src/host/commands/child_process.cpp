/*
 * Runs a named program, collects what it writes and reports how it ended; a separate decoder makes
 * such output valid UTF-8. run_child first resolves the name through find_program, then spawns the
 * child with both output streams on pipes, drains the pipes with poll, and finally reaps the
 * process. A failure before the child runs leaves the result empty and fills start_error, while
 * later outcomes go into ChildResult. One deadline, taken right after the spawn, serves both the
 * draining and the reaping.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "unique_fd.h"

extern char** environ;

namespace pos {
namespace {

namespace fs = std::filesystem;

bool is_executable_file(const fs::path& p) {
    std::error_code ec;
    // Directories can carry the execute bit too, so access alone would accept them.
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

fs::path executable_folder() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // An unreadable link gives an empty path, which find_program takes as no folder to try.
    return ec ? fs::path() : self.parent_path();
}

// Owns a posix_spawn object from its init call to its destroy call.
template <typename T, int (*Init)(T*), int (*Destroy)(T*)>
class SpawnObject {
public:
    SpawnObject() { Init(&value_); }
    ~SpawnObject() { Destroy(&value_); }
    SpawnObject(const SpawnObject&) = delete;
    SpawnObject& operator=(const SpawnObject&) = delete;
    T* get() { return &value_; }

private:
    T value_;
};

using SpawnActions =
    SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init, posix_spawn_file_actions_destroy>;
using SpawnAttr = SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

}  // namespace

std::optional<fs::path> find_program(std::string_view program) {
    // A slash is refused because joining an absolute path to a folder with fs::path discards the
    // folder, and "../x" would leave it.
    if (program.empty() || program.find('/') != std::string_view::npos) return std::nullopt;
    if (fs::path dir = executable_folder(); !dir.empty() && is_executable_file(dir / program))
        return dir / program;
    const char* path_env = std::getenv("PATH");
    std::string_view rest = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const size_t colon = rest.find(':');
        // With "/a:/b" the first pass tests /a and drops three characters; the second finds no
        // colon, tests /b and ends the loop.
        const fs::path dir(std::string(rest.substr(0, colon)));
        // An empty or relative entry would search the working folder: skip it.
        if (dir.is_absolute() && is_executable_file(dir / program)) return dir / program;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

ChildRun run_child(std::string_view program, const std::vector<std::string>& args,
                   std::chrono::milliseconds limit) {
    ChildRun run;
    const auto found = find_program(program);
    if (!found) {
        run.start_error = std::string(program) + ": " + std::strerror(ENOENT);
        return run;
    }

    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps these descriptors out of the child; the copies that dup2 puts on 1 and 2
    // lack the flag and survive the exec.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        run.start_error = std::strerror(errno);
        return run;
    }
    UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        run.start_error = std::strerror(errno);
        return run;
    }
    UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);

    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), out_write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), err_write.get(), STDERR_FILENO);

    // The child gets a process group of its own (so a time-out ends its helpers too), an
    // empty signal mask and default handling of the signals the host may ignore.
    SpawnAttr attr;
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD, SIGHUP}) sigaddset(&defaults, sig);
    posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 means the child's own pid becomes the group id, which is what makes the later kill
    // of -pid reach the group.
    posix_spawnattr_setpgroup(attr.get(), 0);
    posix_spawnattr_setsigmask(attr.get(), &empty);
    posix_spawnattr_setsigdefault(attr.get(), &defaults);

    std::vector<std::string> argv_store;
    argv_store.reserve(args.size() + 1);
    argv_store.emplace_back(program);
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only once argv_store is complete, since a later growth could move the
    // strings and leave them dangling.
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, found->c_str(), actions.get(), attr.get(), argv.data(), environ);
    // The parent must drop its write ends, or the pipes would not report end of file after the
    // child exits.
    out_write.reset();
    err_write.reset();
    // posix_spawn returns its error number instead of setting errno.
    if (rc != 0) {
        run.start_error = std::strerror(rc);
        return run;
    }

    ChildResult result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto remaining_ms = [&] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return left.count() > 0 ? static_cast<int>(std::min<long long>(left.count(), 1 << 30)) : 0;
    };

    // Drain both pipes until the child closes them or the time is up.
    bool out_open = true, err_open = true;
    char buffer[16384];
    while ((out_open || err_open) && !result.timed_out) {
        // Both pipes are polled together, as a child blocked on a full error pipe would stall a
        // reader waiting on its output alone.
        pollfd fds[2];
        nfds_t n = 0;
        if (out_open) fds[n++] = {out_read.get(), POLLIN, 0};
        if (err_open) fds[n++] = {err_read.get(), POLLIN, 0};
        const int ready = ::poll(fds, n, remaining_ms());
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) {
            result.timed_out = true;
            break;
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            // Once one stream has closed, the other sits at index 0, so the descriptor tells them
            // apart and not the position.
            const bool is_out = fds[i].fd == out_read.get();
            if (got <= 0) {
                (is_out ? out_open : err_open) = false;
                continue;
            }
            (is_out ? result.out : result.err).append(buffer, static_cast<size_t>(got));
        }
    }

    // Reap the child; one that outlives its pipes or the limit is killed.
    if (result.timed_out) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    while (true) {
        // After a kill the wait may block, because SIGKILL cannot be ignored; otherwise WNOHANG
        // lets the loop check the deadline about every 2 ms for a child that closed its outputs
        // but still runs.
        const pid_t done = ::waitpid(pid, &status, result.timed_out ? 0 : WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) break;
        if (result.timed_out) continue;
        if (remaining_ms() == 0) {
            result.timed_out = true;
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (result.timed_out) {
        ::kill(-pid, SIGKILL);  // helpers the child started may still hold the printer
    }
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.result = std::move(result);
    return run;
}

std::string utf8_lossy(std::string_view in) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    size_t i = 0;
    const size_t n = in.size();
    auto byte = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
    while (i < n) {
        const unsigned char b = byte(i);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        size_t need = 0;
        // Only the second byte has narrowed bounds: they exclude overlong forms (E0, F0),
        // surrogates (ED) and values above U+10FFFF (F4).
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) need = 1;
        else if (b == 0xE0) need = 2, lo = 0xA0;
        else if (b >= 0xE1 && b <= 0xEC) need = 2;
        else if (b == 0xED) need = 2, hi = 0x9F;
        else if (b >= 0xEE && b <= 0xEF) need = 2;
        else if (b == 0xF0) need = 3, lo = 0x90;
        else if (b >= 0xF1 && b <= 0xF3) need = 3;
        else if (b == 0xF4) need = 3, hi = 0x8F;
        // Stray continuation bytes, C0, C1 and F5 to FF cannot start a sequence, so each costs one
        // replacement.
        if (need == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // Accept continuation bytes while they fit; the first misfit ends the maximal subpart.
        size_t k = 1;
        while (k <= need && i + k < n) {
            const unsigned char c = byte(i + k);
            const unsigned char low = k == 1 ? lo : 0x80, high = k == 1 ? hi : 0xBF;
            if (c < low || c > high) break;
            ++k;
        }
        // E2 82 41 stops at k = 2: one replacement covers E2 82, and 41 is read afresh as a
        // letter. A sequence cut off by the end of the input is replaced the same way.
        if (k == need + 1) {
            out.append(in.substr(i, k));
        } else {
            out += kReplacement;
        }
        i += k;
    }
    return out;
}

}  // namespace pos
