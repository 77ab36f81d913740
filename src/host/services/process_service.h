// Process service: exit with a code, or restart the program (a fresh process image of the same
// executable, with the environment the front end needs to keep its address).
#pragma once

#include <filesystem>

#include "app.h"

namespace pos {

class ProcessService final : public Service {
public:
    explicit ProcessService(const FrontendHooks& hooks);
    std::string_view name() const override;
    void call(const std::string& operation, const json& args, const CallOrigin& origin, Done done) override;

private:
    [[noreturn]] void restart_now() const;

    FrontendHooks hooks_;
    // Resolved at start: after an update has replaced the file, /proc/self/exe names the old one.
    std::filesystem::path executable_;
    std::vector<std::string> argv_;
};

}  // namespace pos
