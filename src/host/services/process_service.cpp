/*
 * Ends or replaces the running process on request. The constructor captures the executable path
 * and the argument list from /proc, and a restart later feeds both to execv after applying the
 * front end's environment. An accepted request is answered first, because the process may be gone
 * right after.
 */
#include "process_service.h"

#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

namespace pos {

ProcessService::ProcessService(const FrontendHooks& hooks) : hooks_(hooks) {
    std::error_code ec;
    executable_ = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    // Arguments are NUL-terminated: "pos\0--x\0" gives "pos" and "--x", and the last NUL leaves
    // pos equal to the size, so no empty entry is added. Empty arguments in the middle are kept.
    for (size_t pos = 0; pos < all.size();) {
        const size_t end = all.find('\0', pos);
        argv_.push_back(all.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (end == std::string::npos) break;
        pos = end + 1;
    }
}

std::string_view ProcessService::name() const { return "process"; }

void ProcessService::restart_now() const {
    if (hooks_.restart_env)
        for (const auto& [key, value] : hooks_.restart_env()) ::setenv(key.c_str(), value.c_str(), 1);
    // execv takes writable char pointers, hence the copy; args must not grow once they are taken,
    // or they would dangle.
    std::vector<std::string> args = argv_;
    if (args.empty()) args.push_back(executable_.string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Every descriptor the host opens is close-on-exec, so the new image can bind the same port.
    ::execv(executable_.c_str(), argv.data());
    // Reached only when execv failed, since a successful one does not return.
    std::cerr << "[process] restart failed: " << std::strerror(errno) << "\n";
    std::_Exit(101);
}

void ProcessService::call(const std::string& operation, const json& args, const CallOrigin&, Done done) {
    if (operation == "exit") {
        int code = 0;
        // A missing code means 0, while an explicit null is refused as a non-integer.
        if (args.is_object() && args.contains("code")) {
            if (!args["code"].is_number_integer())
                return done(Answer::failure("invalid args `code` for command `exit`: expected an integer"));
            code = args["code"].get<int>();
        }
        done(Answer::success(nullptr));
        if (hooks_.quit) hooks_.quit(code);
        else std::exit(code);
        return;
    }
    if (operation == "restart") {
        // Checked before answering, as a later failure can only go to stderr.
        if (executable_.empty()) return done(Answer::failure("Cannot restart: the program's own path is unknown"));
        done(Answer::success(nullptr));
        // Let the answer reach the page before the process image is replaced.
        g_timeout_add(
            200,
            [](gpointer self) -> gboolean {
                static_cast<const ProcessService*>(self)->restart_now();
                return G_SOURCE_REMOVE;
            },
            this);
        return;
    }
    done(Answer::failure("plugin:process|" + operation + " not found"));
}

}  // namespace pos
