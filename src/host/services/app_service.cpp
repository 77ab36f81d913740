// Application information operations: name and version.
#include "app_service.h"

#include "config.h"

namespace pos {

std::string_view AppService::name() const { return "app"; }

void AppService::call(const std::string& operation, const json&, const CallOrigin&, Done done) {
    if (operation == "version") return done(Answer::success(std::string(config::kVersion)));
    if (operation == "name") return done(Answer::success(std::string(config::kProductName)));
    done(Answer::failure("plugin:app|" + operation + " not found"));
}

}  // namespace pos
