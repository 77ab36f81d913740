/*
 * Reads minisign public keys, checks package signatures against them and orders version numbers.
 * Keys and signatures take the same path: the text is trimmed, an outer base64 layer is removed if
 * the comment line is not already in front, the result is split into lines, and the decoded lines
 * are cut at fixed offsets. The key that parsing yields is what verification takes, and no state
 * is kept between calls. Malformed input comes back as nullopt or as a text that gives the reason.
 */
#include "update_signature.h"

#include <sodium.h>

#include <cctype>
#include <cstring>
#include <vector>

namespace pos {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::optional<std::string> base64_decode(std::string_view text) {
    // Four base64 characters give at most three bytes, so a buffer as long as the text is enough
    // and len trims it afterwards. With no end pointer passed, libsodium fails unless the whole
    // text was consumed, so trailing garbage is refused.
    std::string out(text.size(), '\0');
    size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          " \r\n\t", &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

// The views point into `text`, which must outlive them. A final newline adds no empty line:
// "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::optional<MinisignKey> parse_minisign_public_key(std::string_view text, std::string& error) {
    text = trim(text);
    std::string file;
    if (text.rfind("untrusted comment:", 0) == 0) {
        file = std::string(text);
    } else if (auto decoded = base64_decode(text)) {
        // A bare key line is also valid base64, but decodes to binary without the comment. A
        // comment line is then put before the undecoded text, so that the key is at lines[1] in
        // every form.
        if (decoded->rfind("untrusted comment:", 0) == 0) file = *decoded;
        else file = "untrusted comment:\n" + std::string(text);
    } else {
        error = "the public key is not valid base64";
        return std::nullopt;
    }
    const auto lines = lines_of(file);
    std::optional<std::string> raw;
    if (lines.size() >= 2) raw = base64_decode(trim(lines[1]));
    // 42 bytes are 2 of algorithm, 8 of key id and 32 of key, which gives the offsets 2 and 10
    // below.
    if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) {
        error = "the public key is not a minisign Ed25519 key";
        return std::nullopt;
    }
    MinisignKey key;
    std::memcpy(key.id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

std::string verify_minisign(const MinisignKey& key, std::string_view data, std::string_view signature) {
    // Repeated calls are fine: sodium_init returns 1 when the library is already set up, and only
    // a negative result is a failure.
    if (sodium_init() < 0) return "the signature library failed to start";
    signature = trim(signature);
    std::string text(signature);
    if (signature.rfind("untrusted comment:", 0) != 0) {
        auto decoded = base64_decode(signature);
        if (!decoded) return "the signature is not valid base64";
        text = *decoded;
    }
    const auto lines = lines_of(text);
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0 || lines[2].rfind(kTrusted, 0) != 0)
        return "the signature is not in minisign format";
    const auto sig = base64_decode(trim(lines[1]));
    const auto global = base64_decode(trim(lines[3]));
    // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature. The second signature, over the
    // comment, is a bare 64 bytes.
    if (!sig || sig->size() != 74 || !global || global->size() != 64) return "the signature is not in minisign format";
    const std::string algorithm = sig->substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED") return "unsupported signature algorithm";
    // A differing id gives a clearer message than a failed check would; a matching id proves
    // nothing by itself, as the checks below decide.
    if (std::memcmp(sig->data() + 2, key.id.data(), 8) != 0) return "the package was signed with a different key";
    const std::string_view signature_bytes(sig->data() + 10, 64);

    int bad = 0;
    if (algorithm == "ED") {
        // The prehashed form signs the unkeyed 64-byte BLAKE2b digest in place of the data, so
        // another digest length would make every such signature fail.
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, bytes(data), data.size(), nullptr, 0);
        bad = crypto_sign_verify_detached(bytes(signature_bytes), digest, sizeof digest, key.key.data());
    } else {
        bad = crypto_sign_verify_detached(bytes(signature_bytes), bytes(data), data.size(), key.key.data());
    }
    if (bad != 0) return "the signature does not match the package";

    const std::string_view trusted = lines[2].substr(kTrusted.size());
    // The second signature covers the 64 bytes of the first followed by the comment without its
    // prefix, which ties the comment to this package's signature.
    std::string signed_comment(signature_bytes);
    signed_comment += trusted;
    if (crypto_sign_verify_detached(bytes(*global), bytes(signed_comment), signed_comment.size(), key.key.data()) != 0)
        return "the signature's trusted comment has been altered";
    return {};
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    auto parse = [](std::string_view v) -> std::optional<std::array<long, 3>> {
        v = trim(v);
        if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
        // "v1.4.2-beta+7" is down to "1.4.2" here; without a suffix the whole text stays.
        v = v.substr(0, v.find_first_of("-+"));
        std::array<long, 3> parts{0, 0, 0};
        size_t index = 0;
        while (true) {
            const size_t dot = v.find('.');
            const std::string_view part = v.substr(0, dot);
            // Nine digits at most keep stol within even a 32-bit long. Empty parts ("1..2",
            // "1.2.") and a fourth part are refused, while absent ones stay 0, so "1.2" equals
            // "1.2.0".
            if (part.empty() || index >= 3 || part.size() > 9 ||
                part.find_first_not_of("0123456789") != std::string_view::npos)
                return std::nullopt;
            parts[index++] = std::stol(std::string(part));
            if (dot == std::string_view::npos) break;
            v.remove_prefix(dot + 1);
        }
        return parts;
    };
    const auto pa = parse(a), pb = parse(b);
    if (!pa || !pb) return std::nullopt;
    // Arrays compare part by part as numbers, so 1.10.0 is newer than 1.9.3.
    return *pa < *pb ? -1 : (*pa > *pb ? 1 : 0);
}

}  // namespace pos
