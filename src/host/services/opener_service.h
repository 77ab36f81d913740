// Link-opening service: hands mailto:, tel:, http:// and https:// addresses to the system.
#pragma once

#include <string_view>

#include "host.h"

namespace pos {

// True when the whole address may be opened: it begins with one of the four admitted schemes.
bool url_in_opener_scope(std::string_view url);

class OpenerService final : public Service {
public:
    std::string_view name() const override;
    void call(const std::string& operation, const json& args, const CallOrigin& origin, Done done) override;
};

}  // namespace pos
