#include "dialog_service.h"

#include <cstdlib>

namespace pos {

DialogService::DialogService(const FrontendHooks& hooks, std::shared_ptr<FileScope> scope)
    : hooks_(hooks), scope_(std::move(scope)) {}

std::string_view DialogService::name() const { return "dialog"; }

void DialogService::call(const std::string& operation, const json& args, const CallOrigin&, Done done) {
    if (operation == "save") {
        const json options = args.is_object() ? args : json::object();
        auto chosen = [scope = scope_, done](std::optional<std::string> path) {
            if (!path || path->empty()) return done(Answer::success(nullptr));
            if (!FileScope::normal_form(*path)) return done(Answer::failure("the dialog chose a relative path"));
            scope->allow(*path);
            done(Answer::success(*path));
        };
#ifdef POS_TEST_HOOKS
        // Tests answer the dialog with a fixed path; an empty one stands for a cancelled dialog.
        if (const char* fixed = std::getenv("POS_TEST_SAVE_PATH"))
            return chosen(*fixed ? std::optional<std::string>(fixed) : std::nullopt);
#endif
        // A front end without a display cannot ask: that is not the user's "cancel", so the page
        // learns it and can save another way (a browser download).
        if (!hooks_.save_dialog) return done(Answer::failure(std::string(kNoSaveDialog)));
        hooks_.save_dialog(options, chosen);
        return;
    }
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
