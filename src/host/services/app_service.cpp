// Application information operations: name, version and the platform the update feed is asked for.
#include "app_service.h"

#include "config.h"

namespace pos {

std::string_view AppService::name() const { return "app"; }

void AppService::call(const std::string& operation, const json&, const CallOrigin&, Done done) {
    if (operation == "version") return done(Answer::success(std::string(config::kVersion)));
    if (operation == "name") return done(Answer::success(std::string(config::kProductName)));
    if (operation == "platform")
        return done(Answer::success(json{{"target", std::string(config::kUpdateTarget)},
                                         {"arch", std::string(config::kUpdateArch)}}));
    done(Answer::failure("plugin:app|" + operation + " not found"));
}

}  // namespace pos
