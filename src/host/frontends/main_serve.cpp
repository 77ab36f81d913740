// pos-serve: the program's interface and IPC over HTTP on loopback, for tests and headless machines.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "http_frontend.h"

int main(int argc, char** argv) {
    pos::ServeOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            options.port = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--help") {
            std::cout << "usage: pos-serve [--port N]\n";
            return 0;
        } else {
            std::cerr << "pos-serve: unknown argument " << arg << "\n";
            return 2;
        }
    }
    // A restart keeps the address the browser already has open.
    if (const char* token = std::getenv("POS_SERVE_TOKEN")) options.token = token;
    if (options.port == 0)
        if (const char* port = std::getenv("POS_SERVE_PORT")) options.port = std::strtoul(port, nullptr, 10);
    try {
        return pos::run_http_frontend(options);
    } catch (const std::exception& e) {
        std::cerr << "pos-serve: start-up failed: " << e.what() << "\n";
        return 101;
    }
}
