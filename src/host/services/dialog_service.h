// Dialog service: the save dialog (its chosen file joins the file scope), the open dialog (its
// chosen file joins the scope of files that may be read) and message boxes, all shown by the
// front end.
#pragma once

#include <memory>
#include <string_view>

#include "app.h"
#include "fs_service.h"

namespace pos {

// The answer of `save` on a front end that has no save dialog (pos-serve).
inline constexpr std::string_view kNoSaveDialog = "no save dialog on this host";
// The answer of `open` on a front end that has no open dialog (pos-serve).
inline constexpr std::string_view kNoOpenDialog = "no open dialog on this host";

class DialogService final : public Service {
public:
    DialogService(const FrontendHooks& hooks, std::shared_ptr<FileScope> scope, std::shared_ptr<FileScope> opened = nullptr);
    std::string_view name() const override;
    void call(const std::string& operation, const json& args, const CallOrigin& origin, Done done) override;

private:
    FrontendHooks hooks_;
    std::shared_ptr<FileScope> scope_;
    std::shared_ptr<FileScope> opened_;
};

}  // namespace pos
