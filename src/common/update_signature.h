// Signed update packages: minisign (Ed25519) public keys and signatures, and version order.
// Shared by the host's updater, which checks a package before installing it, and the cloud
// service, which checks a package before publishing it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace pos
