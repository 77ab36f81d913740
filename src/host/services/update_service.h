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

namespace pos {

struct MinisignKey {
    std::array<uint8_t, 8> id{};
    std::array<uint8_t, 32> key{};
};

// Reads a minisign public key given as the base64 of the key file, as the key file's text, or
// as its bare base64 key line. nullopt (and `error`) when it is none of these.
std::optional<MinisignKey> parse_minisign_public_key(std::string_view text, std::string& error);

// Checks `signature` (a .minisig file's text, or the base64 of it) over `data`: the key id, the
// signature of the data (plain "Ed" or BLAKE2b-prehashed "ED") and the signature of the trusted
// comment. Empty on success, else why it failed.
std::string verify_minisign(const MinisignKey& key, std::string_view data, std::string_view signature);

// -1, 0 or 1 as version `a` is older than, equal to or newer than `b` (major.minor.patch; an
// optional leading "v"; a pre-release or build suffix is ignored). nullopt for a malformed text.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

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
