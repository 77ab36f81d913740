#include "dialog_service.h"

#include <cstdlib>

namespace pos {
namespace {

using PathAnswer = std::function<void(std::optional<std::string>)>;
using FileDialog = std::function<void(const json& options, PathAnswer)>;

// Shows a file dialog of the front end: the chosen file joins `scope` and is the answer; a closed
// dialog answers null. `test_env` names the variable with which tests answer instead (test builds).
void ask_for_file(const FileDialog& dialog, std::string_view missing, const std::shared_ptr<FileScope>& scope,
                  [[maybe_unused]] const char* test_env, const json& args, Done done) {
    const json options = args.is_object() ? args : json::object();
    PathAnswer chosen = [scope, done](std::optional<std::string> path) {
        if (!path || path->empty()) return done(Answer::success(nullptr));
        if (!FileScope::normal_form(*path)) return done(Answer::failure("the dialog chose a relative path"));
        scope->allow(*path);
        done(Answer::success(*path));
    };
#ifdef POS_TEST_HOOKS
    // Tests answer the dialog with a fixed path; an empty one stands for a cancelled dialog.
    if (const char* fixed = std::getenv(test_env))
        return chosen(*fixed ? std::optional<std::string>(fixed) : std::nullopt);
#endif
    // A front end without a display cannot ask: that is not the user's "cancel", so the page
    // learns it and can go another way (a browser download or upload).
    if (!dialog) return done(Answer::failure(std::string(missing)));
    dialog(options, chosen);
}

}  // namespace

DialogService::DialogService(const FrontendHooks& hooks, std::shared_ptr<FileScope> scope,
                             std::shared_ptr<FileScope> opened)
    : hooks_(hooks), scope_(std::move(scope)), opened_(opened ? std::move(opened) : std::make_shared<FileScope>()) {}

std::string_view DialogService::name() const { return "dialog"; }

void DialogService::call(const std::string& operation, const json& args, const CallOrigin&, Done done) {
    if (operation == "save")
        return ask_for_file(hooks_.save_dialog, kNoSaveDialog, scope_, "POS_TEST_SAVE_PATH", args, std::move(done));
    if (operation == "open")
        return ask_for_file(hooks_.open_dialog, kNoOpenDialog, opened_, "POS_TEST_OPEN_PATH", args, std::move(done));
    if (operation == "message") {
        if (!args.is_object() || !args.contains("message") || !args["message"].is_string())
            return done(Answer::failure("invalid args `message` for command `message`: expected a string"));
        const std::string title = args.value("title", json()).is_string() ? args["title"].get<std::string>() : "";
        if (hooks_.message_box) hooks_.message_box(title, args["message"].get<std::string>());
        return done(Answer::success(true));
    }
    done(Answer::failure("plugin:dialog|" + operation + " not found"));
}

}  // namespace pos
