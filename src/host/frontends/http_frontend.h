// pos-serve: the interface and its IPC over HTTP on the loopback interface only.
#pragma once

#include <memory>
#include <string>

#include "app.h"

namespace pos {

struct ServeOptions {
    unsigned port = 0;   // 0: any free port
    std::string token;   // empty: a fresh random token
};

// Runs the server until SIGINT/SIGTERM or the process service ends it; returns the exit code.
int run_http_frontend(const ServeOptions& options);

}  // namespace pos
