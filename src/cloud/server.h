// The running service: HTTP paths answered by a pool of workers (each with its own database
// connection), the /ws sockets of the shops, and the delivery of notices to those sockets.
#pragma once

#include <string>

#include "api.h"

namespace pos::cloud {

struct ServeOptions {
    std::string database;                // an SQLite file or a postgresql:// address
    unsigned port = 8787;                // 0: a free port
    std::string public_url;              // how clients reach the service; default: from each request's Host
    int workers = 4;
    ApiSettings api;
};

// Runs until SIGINT or SIGTERM; prints "POS_CLOUD_URL=<address>" once it listens.
int run_server(const ServeOptions& options);

}  // namespace pos::cloud
