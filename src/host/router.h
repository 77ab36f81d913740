// Admits and routes the interface's calls: service operations through the allow-list,
// everything else to the host's command dispatcher.
#pragma once

#include <map>
#include <memory>
#include <optional>

#include "host.h"

namespace pos {

// Host command handler: returns false when the name is not one of its commands.
using CommandHandler =
    std::function<bool(const std::string& cmd, const json& args, const CallOrigin& origin, Done& done)>;

class Router {
public:
    void add_service(std::shared_ptr<Service> service);
    void set_command_handler(CommandHandler handler);
    Service* service(std::string_view name) const;

    // Routes one call; `done` is always invoked exactly once, on the main loop. A service gets the
    // arguments handed over, not copied.
    void invoke(const std::string& cmd, json args, const CallOrigin& origin, Done done);

private:
    std::map<std::string, std::shared_ptr<Service>, std::less<>> services_;
    CommandHandler commands_;
};

// Splits "plugin:<service>|<operation>"; nullopt when the name is not of that form.
std::optional<std::pair<std::string, std::string>> split_service_call(const std::string& cmd);

}  // namespace pos
