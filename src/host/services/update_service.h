// Update service: asks the configured feed for a newer version, downloads its package, checks
// the package's minisign (Ed25519) signature against the configured public key, replaces the
// executable atomically, and reports Started/Progress/Finished on `updater://progress`.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host.h"
#include "update_signature.h"

namespace pos {

struct UpdateSettings {
    std::string endpoint;         // with {{target}}, {{arch}}, {{current_version}}
    std::string pubkey;           // see parse_minisign_public_key
    std::string current_version;  // "1.3.0"
    std::filesystem::path target; // the executable that an install replaces
};

// The build's settings (test builds may override endpoint, key and target by environment).
UpdateSettings configured_update_settings();

class UpdateService final : public Service {
public:
    UpdateService(UpdateSettings settings, EventSink* events);
    std::string_view name() const override;
    void call(const std::string& operation, const json& args, const CallOrigin& origin, Done done) override;

    struct Pending {
        std::string version, url, signature;
    };

private:
    struct State {
        std::mutex mutex;
        int next_rid = 1;
        std::map<int, Pending> pending;
    };
    UpdateSettings settings_;
    EventSink* events_;
    std::shared_ptr<State> state_;
};

}  // namespace pos
