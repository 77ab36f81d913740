/*
 * Answers from the build's configuration values inside the call itself, ignoring arguments and
 * origin.
 */
#pragma once

#include "host.h"

namespace pos {

class AppService final : public Service {
public:
    std::string_view name() const override;
    void call(const std::string& operation, const json& args, const CallOrigin& origin, Done done) override;
};

}  // namespace pos
