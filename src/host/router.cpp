/*
 * Takes a call by name, asks the allow-list whether its origin may make it, and passes it to a
 * service or to the command handler. The answer callback is wrapped once at the top of invoke, so
 * refusals, thrown errors and results from worker threads take the same way back through
 * run_on_main.
 */
#include "router.h"

#include <glib.h>

#include <iostream>

#include "allow_list.h"

namespace pos {

// On the thread that already owns the default context, fn can run before this returns; from
// another thread it is queued. The boxed copy lives until GLib calls the destroy function after
// the run.
void run_on_main(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            // An exception must not leave the main loop: that would end the whole host.
            try {
                (*static_cast<std::function<void()>*>(data))();
            } catch (const std::exception& e) {
                std::cerr << "pos: a call's answer failed: " << e.what() << std::endl;
            } catch (...) {
                std::cerr << "pos: a call's answer failed" << std::endl;
            }
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The first bar after the prefix splits the name: "plugin:app|version" has it at index 10 and
// gives app and version. Without a bar the result is nullopt, and invoke treats the name as a host
// command.
std::optional<std::pair<std::string, std::string>> split_service_call(const std::string& cmd) {
    constexpr std::string_view prefix = "plugin:";
    if (cmd.rfind(prefix, 0) != 0) return std::nullopt;
    const auto bar = cmd.find('|', prefix.size());
    if (bar == std::string::npos) return std::nullopt;
    return std::make_pair(cmd.substr(prefix.size(), bar - prefix.size()), cmd.substr(bar + 1));
}

void Router::add_service(std::shared_ptr<Service> service) {
    services_[std::string(service->name())] = std::move(service);
}

void Router::set_command_handler(CommandHandler handler) { commands_ = std::move(handler); }

Service* Router::service(std::string_view name) const {
    auto it = services_.find(name);
    return it == services_.end() ? nullptr : it->second.get();
}

void Router::invoke(const std::string& cmd, json args, const CallOrigin& origin, Done done) {
    // Answers always reach the front end on the main loop, whichever thread produced them.
    Done on_main = [done = std::move(done)](Answer answer) mutable {
        run_on_main([done, answer = std::move(answer)]() mutable { done(std::move(answer)); });
    };

    if (auto parts = split_service_call(cmd)) {
        const auto& [service_name, operation] = *parts;
        if (auto refusal = admit_service_call(service_name, operation, origin)) {
            on_main(Answer::failure(*refusal));
            return;
        }
        Service* target = service(service_name);
        if (!target) {
            on_main(Answer::failure(cmd + " not allowed. Command not found"));
            return;
        }
        try {
            // on_main goes in as a copy, so the catch below can still answer when the service
            // throws.
            target->call_owned(operation, std::move(args), origin, on_main);
        } catch (const std::exception& e) {
            on_main(Answer::failure(e.what()));
        }
        return;
    }

    if (auto refusal = admit_command(cmd, origin)) {
        on_main(Answer::failure(*refusal));
        return;
    }
    bool handled = false;
    if (commands_) {
        try {
            handled = commands_(cmd, args, origin, on_main);
        } catch (const std::exception& e) {
            on_main(Answer::failure(e.what()));
            // Returning here keeps the not-found answer below from following this one.
            return;
        }
    }
    if (!handled) on_main(Answer::failure("Command " + cmd + " not found"));
}

}  // namespace pos
