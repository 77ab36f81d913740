// Helpers for the command tests: a private temporary folder, stand-in programs placed first on
// PATH, and a way to run a call to its answer on the main loop.
#pragma once

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "host.h"
#include "../support/temp_dir.h"

namespace pos::testing {

namespace fs = std::filesystem;

using test_support::TempDir;

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

inline void write_script(const fs::path& p, const std::string& body) {
    write_file(p, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
}

// A folder of stand-in programs searched before the rest of PATH.
//   lp:     copies its last argument (the job file) to $bin/job.bin, writes each argument on a
//           line of $bin/args, prints $bin/stderr (if present) to standard error and exits with
//           the number in $bin/status (0 if absent).
//   lpstat: writes each argument on a line of $bin/lpstat.args, prints $bin/listing and exits
//           with $bin/status.
class StandIns {
public:
    StandIns() : path_env_("PATH", (dir_.path() / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")) {
        fs::create_directories(bin());
        write_script(bin() / "lp",
                     "d=$(dirname \"$0\")\n"
                     ": > \"$d/args\"\n"
                     "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/args\"; last=\"$a\"; done\n"
                     "cp \"$last\" \"$d/job.bin\"\n"
                     "ls -l \"$last\" > \"$d/job.ls\"\n"
                     "[ -f \"$d/stderr\" ] && cat \"$d/stderr\" >&2\n"
                     "exit $(cat \"$d/status\" 2>/dev/null || echo 0)\n");
        write_script(bin() / "lpstat",
                     "d=$(dirname \"$0\")\n"
                     ": > \"$d/lpstat.args\"\n"
                     "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$d/lpstat.args\"; done\n"
                     "[ -f \"$d/listing\" ] && cat \"$d/listing\"\n"
                     "exit $(cat \"$d/status\" 2>/dev/null || echo 0)\n");
    }
    fs::path bin() const { return dir_.path() / "bin"; }
    std::string job() const { return read_file(bin() / "job.bin"); }
    bool job_sent() const { return fs::exists(bin() / "job.bin"); }
    std::string args() const { return read_file(bin() / "args"); }
    std::string lpstat_args() const { return read_file(bin() / "lpstat.args"); }
    void set(const std::string& name, const std::string& text) const { write_file(bin() / name, text); }

private:
    TempDir dir_;
    ScopedEnv path_env_;
};

// Calls `start(done)` and pumps the main loop until the answer arrives (from any thread).
template <typename Start>
Answer await_answer(Start start) {
    std::optional<Answer> answer;
    start([&answer](Answer a) { run_on_main([&answer, a] { answer = a; }); });
    while (!answer) g_main_context_iteration(nullptr, TRUE);
    answer->value = answer->json_value();
    return *answer;
}

}  // namespace pos::testing
