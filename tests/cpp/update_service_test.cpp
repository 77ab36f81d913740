// Update packages: minisign signatures checked with a throw-away key made here, and versions.
#include <gtest/gtest.h>

#include <sodium.h>

#include "child_process.h"
#include "cmd_test_support.h"
#include "config.h"
#include "update_service.h"

namespace pos {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Runs the real minisign program to make keys and signatures, then feeds them to
// `parse_minisign_public_key` and `verify_minisign`. Each `ThrowAwayKey` writes its key files into
// the fixture's temporary folder and signs there; `MinisignTest` makes two, parses the first into
// `pk` and uses the second as a foreign signer. The tests outside the fixture start no program:
// they check a fixed signature against the compiled-in key, malformed keys, and version ordering.
std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The size macro counts a terminating zero, which is dropped here: 3 input bytes give a buffer
    // of 5 and a result of 4 characters.
    out.resize(out.size() - 1);
    return out;
}

// A key pair made by minisign for this test only.
class ThrowAwayKey {
public:
    explicit ThrowAwayKey(const TempDir& dir, const std::string& name) : dir_(dir.path()), name_(name) {
        // -W makes a key without a password, so minisign does not stop to ask for one. A
        // constructor cannot use ASSERT, so the outcome is kept in `ok_` for `SetUp` to check.
        const ChildRun run = run_child("minisign", {"-G", "-W", "-p", pub().string(), "-s", sec().string()},
                                       std::chrono::seconds(30));
        ok_ = run.result && run.result->exit_status == 0;
    }
    bool ok() const { return ok_; }
    fs::path pub() const { return dir_ / (name_ + ".pub"); }
    fs::path sec() const { return dir_ / (name_ + ".sec"); }
    std::string pubkey_setting() const { return base64(testing::read_file(pub())); }

    // Signs `data` and returns the .minisig text; `legacy` makes a plain (not prehashed) signature.
    std::string sign(const std::string& data, bool legacy = false) const {
        // Both keys of the fixture share this folder, and every signing overwrites the same two
        // files. The signature is therefore returned as text, which outlives the next call.
        const fs::path file = dir_ / "package.bin";
        testing::write_file(file, data);
        std::vector<std::string> args{"-S", "-s", sec().string(), "-m", file.string(), "-x", (dir_ / "package.minisig").string(),
                                      "-t", "talvorin 1.4.0"};
        if (legacy) args.push_back("-l");
        const ChildRun run = run_child("minisign", args, std::chrono::seconds(30));
        EXPECT_TRUE(run.result && run.result->exit_status == 0);
        return testing::read_file(dir_ / "package.minisig");
    }

private:
    fs::path dir_;
    std::string name_;
    bool ok_ = false;
};

class MinisignTest : public ::testing::Test {
protected:
    void SetUp() override {
        // sodium_init returns 1 when the library is already initialised, so only a negative value
        // is a failure.
        ASSERT_GE(sodium_init(), 0);
        // Part of the test command's installation (scripts/deps.sh --test): missing is a failure.
        ASSERT_TRUE(find_program("minisign")) << "minisign is not installed (Debian package minisign)";
        ASSERT_TRUE(key.ok());
        ASSERT_TRUE(other.ok());
        std::string error;
        auto parsed = parse_minisign_public_key(key.pubkey_setting(), error);
        ASSERT_TRUE(parsed) << error;
        pk = *parsed;
    }
    // Declared before the keys because members are built in this order and the keys write their
    // files into this folder.
    TempDir dir;
    ThrowAwayKey key{dir, "release"};
    ThrowAwayKey other{dir, "stranger"};
    MinisignKey pk;
    // The explicit length of 20 keeps the zero byte, where a plain C string would stop: 1 + 16 + 3
    // bytes. The literal is split after \x7F because the E that follows would be read as another
    // hex digit.
    const std::string package = std::string("\x7F" "ELF new program \x00\x01\xFF", 20);
};

TEST_F(MinisignTest, AcceptsGenuineSignaturesInEveryForm) {
    for (bool legacy : {false, true}) {
        const std::string sig = key.sign(package, legacy);
        EXPECT_EQ(verify_minisign(pk, package, sig), "") << (legacy ? "legacy" : "prehashed");
        EXPECT_EQ(verify_minisign(pk, package, base64(sig)), "") << "the feed carries the file in base64";
    }
    // The key may also be given as the key file itself or its bare key line.
    std::string error;
    const std::string file = testing::read_file(key.pub());
    auto from_file = parse_minisign_public_key(file, error);
    // Skipping past the first newline drops the comment line and leaves the key line.
    auto from_line = parse_minisign_public_key(file.substr(file.find('\n') + 1), error);
    ASSERT_TRUE(from_file && from_line) << error;
    EXPECT_EQ(from_file->key, pk.key);
    EXPECT_EQ(from_line->id, pk.id);
}

TEST_F(MinisignTest, RefusesTamperedOrForeignPackages) {
    const std::string sig = key.sign(package);
    std::string tampered = package;
    // Turns the 'n' of "new" into 'o', leaving the length unchanged.
    tampered[5] ^= 0x01;
    std::string comment_changed = sig;
    // The replacement is also 14 characters long, so only the trusted comment's wording differs.
    // Minisign signs that comment too, with a second signature.
    comment_changed.replace(comment_changed.find("talvorin 1.4.0"), 14, "talvorin 9.9.9");
    std::string sig_flipped = sig;
    // Lands on the 20th character of the signature line, beyond the algorithm mark and key id,
    // which take up the first 14.
    const size_t line2 = sig_flipped.find('\n') + 20;
    // Swapping in 'A' or 'B' always changes the character yet keeps the line valid base64.
    sig_flipped[line2] = sig_flipped[line2] == 'A' ? 'B' : 'A';

    struct Case { std::string what, data, signature; };
    const Case cases[] = {
        {"one bit of the package changed", tampered, sig},
        {"a byte added", package + "x", sig},
        {"signed by another key", package, other.sign(package)},
        {"trusted comment altered", package, comment_changed},
        {"signature bytes altered", package, sig_flipped},
        {"no signature", package, ""},
        {"garbage", package, "not a signature"},
        {"legacy signature of other data", package, key.sign("other data", true)},
    };
    for (const auto& c : cases) EXPECT_NE(verify_minisign(pk, c.data, c.signature), "") << c.what;
}

// The build carries the project's release key: a text signed at release time with its secret
// half (kept outside the repository) verifies against the key compiled into the program.
TEST(ReleaseKey, TheBuildVerifiesWhatTheReleaseKeySigned) {
    ASSERT_GE(sodium_init(), 0);
    const std::string_view configured = config::update_pubkey();
    EXPECT_EQ(configured.size(), 152u);
    std::string error;
    auto key = parse_minisign_public_key(configured, error);
    ASSERT_TRUE(key) << error;
    const std::string signature =
        "untrusted comment: signature from minisign secret key\n"
        "RUSAMvp62APob4xLEZFRniJtb0KbyWYT8tV3CzzvxuO7JKe6gzT9SNjpnlADI4uT9hYuCnBsWXu+uxaKrsjSrCAUPYfTVxLa8QI=\n"
        "trusted comment: release key check\n"
        "3B9zgiL4obbMCYax2NaWV67C02FMHHTtzZfDRwyw9HSSkguW8Kkw39CGm9wTjeK7VLhlErozIy7NOWu737ymAw==\n";
    EXPECT_EQ(verify_minisign(*key, "Talvorin release key check\n", signature), "");
    // One extra character must be refused, which shows that the acceptance above depends on the
    // text.
    EXPECT_NE(verify_minisign(*key, "Talvorin release key check!\n", signature), "");
}

TEST(MinisignKeys, MalformedKeysAreRefused) {
    for (const std::string text : {"", "not base64 !!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKYWJj", "RWQ="}) {
        std::string error;
        EXPECT_FALSE(parse_minisign_public_key(text, error)) << text;
        // A refusal must also explain itself, not just return nothing.
        EXPECT_FALSE(error.empty());
    }
}

// Parts compare as numbers, so 1.10.0 is above 1.9.9. This is looser than `parse_semver`: a
// leading "v" is accepted, a missing part counts as zero, and a "-beta" or "+7" suffix does not
// affect the order. Text that does not parse gives no result rather than 0, so it cannot pass for
// an equal version.
TEST(CompareVersions, Cases) {
    struct Case { std::string a, b; std::optional<int> result; };
    const Case cases[] = {
        {"1.4.0", "1.3.0", 1},  {"1.3.0", "1.3.0", 0},   {"1.2.9", "1.3.0", -1}, {"v1.4.0", "1.3.9", 1},
        {"1.10.0", "1.9.9", 1}, {"1.3", "1.3.0", 0},     {"2.0.0-beta", "2.0.0", 0}, {"1.3.0+7", "1.3.0", 0},
        {"", "1.3.0", std::nullopt}, {"1.x.0", "1.3.0", std::nullopt}, {"1.3.0.7", "1.3.0", std::nullopt},
        {"1..3", "1.3.0", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.result) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace pos
