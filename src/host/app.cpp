#include "app.h"

#include "app_service.h"
#include "backup_service.h"
#include "commands.h"
#include "dialog_service.h"
#include "fs_service.h"
#include "opener_service.h"
#include "process_service.h"
#include "sql_service.h"
#include "update_service.h"

namespace pos {
namespace {
int g_exit_code = 0;
}  // namespace

int requested_exit_code() { return g_exit_code; }

std::unique_ptr<Router> assemble_application(const FrontendHooks& hooks) {
    auto router = std::make_unique<Router>();
    router->add_service(std::make_shared<AppService>());
    // Service registrations, in this order: opener, process, dialog, fs, sql, backup, then updater.
    // Files chosen in the save dialog may be written; those chosen in the open dialog only read.
    auto file_scope = std::make_shared<FileScope>();
    auto opened_scope = std::make_shared<FileScope>();
    router->add_service(std::make_shared<OpenerService>());
    router->add_service(std::make_shared<ProcessService>(hooks));
    router->add_service(std::make_shared<DialogService>(hooks, file_scope, opened_scope));
    router->add_service(std::make_shared<FsService>(file_scope));
    auto sql = std::make_shared<SqlService>();
    router->add_service(sql);
    router->add_service(std::make_shared<BackupService>(sql, file_scope, opened_scope, hooks.events));
    router->add_service(std::make_shared<UpdateService>(configured_update_settings(), hooks.events));
    router->set_command_handler([r = router.get()](const std::string& cmd, const json& args, const CallOrigin&,
                                                   Done& done) { return invoke_handler(*r, cmd, args, done); });
    return router;
}

}  // namespace pos
