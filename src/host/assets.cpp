/*
 * Finds an embedded file for a request path and decompresses it on demand. Lookup cleans the path,
 * tries a few exact names by binary search in the sorted table, and falls back to the index page.
 * The pointer returned refers into the table, so it is valid only as long as the table is.
 */
#include "assets.h"

#include <algorithm>

#include <brotli/decode.h>

namespace pos::assets {
namespace {

const EmbeddedFile* find_exact(const std::vector<EmbeddedFile>& table, std::string_view path) {
    auto it = std::lower_bound(table.begin(), table.end(), path,
                               [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
    return (it != table.end() && it->path == path) ? &*it : nullptr;
}

}  // namespace

const EmbeddedFile* resolve(std::string_view request_path) { return resolve_in(files(), request_path); }

const EmbeddedFile* resolve_in(const std::vector<EmbeddedFile>& table, std::string_view request_path) {
    // Query and fragment never name a file.
    if (auto cut = request_path.find_first_of("?#"); cut != std::string_view::npos)
        request_path = request_path.substr(0, cut);
    std::string path(request_path);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
    // "/orders/?x=1" tries "/orders", "/orders.html" and "/orders/index.html", in that order.
    for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
        if (const auto* f = find_exact(table, candidate)) return f;
    }
    // Null comes back only when the table has no index page either.
    return find_exact(table, "/index.html");
}

std::string contents(const EmbeddedFile& file) {
    std::string out(file.original_size, '\0');
    size_t decoded = out.size();
    // `decoded` goes in as the buffer's capacity and comes out as the bytes written, so a result
    // shorter than recorded is refused too.
    if (BrotliDecoderDecompress(file.size, file.data, &decoded,
                                reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != file.original_size)
        return {};
    return out;
}

}  // namespace pos::assets
