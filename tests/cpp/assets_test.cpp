// The embedded interface files: lookup order, the generated table, and the content-security policy.
#include <gtest/gtest.h>

#include <sodium.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "assets.h"
#include "config.h"

namespace pos {
namespace {

// Checks how a request path leads to an embedded file, first on small hand-made tables and then on
// the generated one. The lookup tests pass a sorted table from fixture to resolve_in, so they do
// not depend on what the interface build produced. The table tests read the real data and
// recompute the script hashes from the decompressed bodies. The policy test takes those hashes as
// given and compares the parsed policy with the expected sources, so a stale hash fails the table
// test and a misplaced one the policy test.
const unsigned char kNoData[] = {0};

// Paths may come in any order because they are sorted here, in the order the generated table must
// also have. The paths are views, so their text must outlive the table; the callers pass string
// literals.
std::vector<assets::EmbeddedFile> fixture(std::vector<std::string_view> paths) {
    std::vector<assets::EmbeddedFile> table;
    // The length is zero, but an array needs at least one element, hence the single byte behind
    // the pointer. The lookup tests compare paths and do not read contents.
    for (auto p : paths) table.push_back({p, "text/plain", kNoData, 0, 0});
    std::sort(table.begin(), table.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return table;
}

TEST(AssetLookup, FollowsTheLookupOrderAndFallsBackToIndex) {
    const auto table = fixture({"/index.html", "/assets/x.js", "/about.html", "/docs/index.html", "/both",
                                "/both.html", "/pair.html", "/pair/index.html", "/favicon.svg"});
    struct Case { std::string_view request, expected; };
    // "/docs/" takes several steps: the slash goes, neither "/docs" nor "/docs.html" is in the
    // table, and "/docs/index.html" matches.
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/assets/x.js", "/assets/x.js"},
        {"/assets/x.js/", "/assets/x.js"},        // trailing slash removed
        {"/assets/x.js?v=2#top", "/assets/x.js"}, // query and fragment name no file
        {"/favicon.svg", "/favicon.svg"},
        {"/about", "/about.html"},                // path + ".html"
        {"/docs", "/docs/index.html"},            // path + "/index.html"
        {"/docs/", "/docs/index.html"},
        {"/both", "/both"},                       // the exact path wins over ".html"
        {"/pair", "/pair.html"},                  // ".html" wins over "/index.html"
        {"/missing", "/index.html"},
        {"/assets/missing.js", "/index.html"},
        {"/some/deep/route/", "/index.html"},
        {"/../../etc/passwd", "/index.html"},     // never leaves the table
        {"/ASSETS/X.JS", "/index.html"},          // keys are case-sensitive
    };
    for (const auto& c : cases) {
        const auto* f = assets::resolve_in(table, c.request);
        ASSERT_NE(f, nullptr) << c.request;
        EXPECT_EQ(f->path, c.expected) << "request " << c.request;
    }
}

TEST(AssetLookup, WithoutAnIndexAMissingPathFindsNothing) {
    const auto table = fixture({"/assets/x.js"});
    EXPECT_EQ(assets::resolve_in(table, "/missing"), nullptr);
    EXPECT_EQ(assets::resolve_in(table, "/"), nullptr);
    ASSERT_NE(assets::resolve_in(table, "/assets/x.js"), nullptr);
}

// Builds a policy hash source from the exact bytes of a script. The 32-byte digest becomes 44
// base64 characters with padding, so the result with prefix and quotes is 53 characters long.
std::string sha256_source(const std::string& content) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(content.data()), content.size());
    // The macro counts the closing zero byte too, so b64 can be read as a C string below.
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

TEST(EmbeddedTable, HoldsTheBuiltInterfaceWithTypesAndScriptHashes) {
    // The result is 1 when the library was already initialised, so only a negative value is a
    // failure.
    ASSERT_GE(sodium_init(), 0);
    const auto& table = assets::files();
    const auto* index = assets::resolve("/");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->path, "/index.html");
    EXPECT_EQ(index->mime, "text/html; charset=utf-8");
    EXPECT_NE(assets::contents(*index).find("<div id=\"root\">"), std::string::npos);

    std::vector<std::string> expected_hashes;
    for (const auto& f : table) {
        const std::string body = assets::contents(f);
        ASSERT_EQ(body.size(), f.original_size) << f.path;  // every entry decompresses whole
        EXPECT_EQ(f.path.front(), '/');
        if (f.path.size() > 3 && f.path.substr(f.path.size() - 3) == ".js") {
            EXPECT_EQ(f.mime, "text/javascript; charset=utf-8") << f.path;
            expected_hashes.push_back(sha256_source(body));
        }
        if (f.path.size() > 4 && f.path.substr(f.path.size() - 4) == ".css") EXPECT_EQ(f.mime, "text/css; charset=utf-8");
    }
    // Without this check, a table with no scripts would compare two empty lists and pass.
    EXPECT_FALSE(expected_hashes.empty());
    std::vector<std::string> actual(assets::script_hashes().begin(), assets::script_hashes().end());
    // The order of the hashes does not matter, but duplicates do, since lists are compared and not
    // sets.
    std::sort(expected_hashes.begin(), expected_hashes.end());
    std::sort(actual.begin(), actual.end());
    EXPECT_EQ(actual, expected_hashes);
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                               [](const auto& a, const auto& b) { return a.path < b.path; }));
}

TEST(EmbeddedTable, ACorruptEntryDecodesToNothing) {
    const unsigned char garbage[] = {0xff, 0x00, 0x13, 0x37};
    // The stated size of 100 does not fit four garbage bytes. A failed decode gives an empty
    // string, so the caller cannot tell it from an empty file by the result alone.
    assets::EmbeddedFile broken{"/broken.js", "text/javascript", garbage, sizeof garbage, 100};
    EXPECT_TRUE(assets::contents(broken).empty());
}

// Splits at semicolons, then at white space, so extra spaces or a final semicolon make no
// difference. Directive order is lost in the map, while the order of sources within a directive is
// kept and compared.
std::map<std::string, std::vector<std::string>> directives(const std::string& policy) {
    std::map<std::string, std::vector<std::string>> out;
    std::stringstream all(policy);
    std::string part;
    while (std::getline(all, part, ';')) {
        std::stringstream words(part);
        std::string name, source;
        if (!(words >> name)) continue;
        // Browsers ignore a repeated directive, whereas the map would merge both source lists and
        // hide the repeat.
        EXPECT_EQ(out.count(name), 0u) << "directive given twice: " << name;
        auto& list = out[name];
        while (words >> source) list.push_back(source);
    }
    return out;
}

TEST(ContentSecurityPolicy, GivesEachDirectiveItsSources) {
    std::vector<std::string> scripts = {"'self'"};
    for (auto h : assets::script_hashes()) scripts.emplace_back(h);
    const std::map<std::string, std::vector<std::string>> expected = {
        {"default-src", {"'self'", "ipc:", "http://ipc.localhost"}},
        {"script-src", scripts},
        {"style-src", {"'self'", "'unsafe-inline'"}},
        {"connect-src",
         {"'self'", "ipc:", "http://ipc.localhost", "https:", "wss:", "http://localhost:*", "ws://localhost:*",
          "http://127.0.0.1:*", "ws://127.0.0.1:*"}},
        {"img-src", {"'self'", "data:", "blob:"}},
        {"font-src", {"'self'", "data:"}},
    };
    EXPECT_EQ(directives(config::content_security_policy()), expected);
}

}  // namespace
}  // namespace pos
