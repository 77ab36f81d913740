// The interface's files, compressed with Brotli into the executable at build time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pos::assets {

struct EmbeddedFile {
    std::string_view path;  // from the interface's root, beginning with "/"
    std::string_view mime;
    const unsigned char* data;  // Brotli-compressed bytes
    std::size_t size;
    std::size_t original_size;
};

// The generated table (sorted by path) and the CSP hash sources of its scripts.
const std::vector<EmbeddedFile>& files();
const std::vector<std::string_view>& script_hashes();

// Looks up a request path: trailing slash removed, then the path, path + ".html",
// path + "/index.html", and finally "/index.html". Never leaves the table.
const EmbeddedFile* resolve(std::string_view request_path);
// The same lookup in a given table (sorted by path).
const EmbeddedFile* resolve_in(const std::vector<EmbeddedFile>& table, std::string_view request_path);

// Decompressed content of a file; empty on a corrupt entry.
std::string contents(const EmbeddedFile& file);

}  // namespace pos::assets
