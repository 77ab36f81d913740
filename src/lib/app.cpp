#include "app.h"

#include "app_service.h"
#include "sql_service.h"

namespace pos {
namespace {
int g_exit_code = 0;
}  // namespace

int requested_exit_code() { return g_exit_code; }

std::unique_ptr<Router> assemble_application(const FrontendHooks& hooks) {
    (void)hooks;
    auto router = std::make_unique<Router>();
    router->add_service(std::make_shared<AppService>());
    // Service registrations, in this order: opener, process, dialog, fs, sql, then updater.
    router->add_service(std::make_shared<SqlService>());
    return router;
}

}  // namespace pos
