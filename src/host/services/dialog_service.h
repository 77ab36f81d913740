// Dialog service: the save dialog (its chosen file joins the file scope) and message boxes,
// both shown by the front end.
#pragma once

#include <memory>
#include <string_view>

#include "app.h"
#include "fs_service.h"

namespace pos {

// The answer of `save` on a front end that has no save dialog (pos-serve).
inline constexpr std::string_view kNoSaveDialog = "no save dialog on this host";

class DialogService final : public Service {
public:
    DialogService(const FrontendHooks& hooks, std::shared_ptr<FileScope> scope);
    std::string_view name() const override;
    void call(const std::string& operation, const json& args, const CallOrigin& origin, Done done) override;

private:
    FrontendHooks hooks_;
    std::shared_ptr<FileScope> scope_;
};

}  // namespace pos
