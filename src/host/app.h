// Application assembly shared by the window and pos-serve: services in their fixed order,
// the command dispatcher, and the front-end hooks the services need.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "router.h"

namespace pos {

// What a front end offers to the services that need a user interface or a process.
struct FrontendHooks {
    EventSink* events = nullptr;
    // Shows the save dialog; answers the chosen path or nullopt (cancelled). Runs on the main loop.
    std::function<void(const json& options, std::function<void(std::optional<std::string>)>)> save_dialog;
    // Shows the open dialog for one existing file; answers its path or nullopt. Runs on the main loop.
    std::function<void(const json& options, std::function<void(std::optional<std::string>)>)> open_dialog;
    // Shows a message box. Runs on the main loop.
    std::function<void(const std::string& title, const std::string& message)> message_box;
    // Ends the event loop with this exit code (process service).
    std::function<void(int code)> quit;
    // Environment a restarted process needs to take over (pos-serve: its port and token).
    std::function<std::vector<std::pair<std::string, std::string>>()> restart_env;
};

// Builds the router with every service registered in order: link opener, process, dialog,
// files, SQL (with the migrations for "sqlite:pos.db"), backup, then the update service (setup
// step), and installs the host's command dispatcher.
std::unique_ptr<Router> assemble_application(const FrontendHooks& hooks);

// Exit code requested by the process service (exit or restart); 0 by default.
int requested_exit_code();

}  // namespace pos
