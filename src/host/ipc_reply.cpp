/*
 * Lays out a reply in one of two ways by the size of its value: a small one is joined into a
 * single buffer, a large one keeps each piece as its own buffer between the fixed head and tail.
 * Strings are moved into the buffers that own them, and the reply holds one reference to each
 * until it is destroyed.
 */
#include "ipc_reply.h"

#include <string>
#include <string_view>
#include <vector>

#include "json_text.h"

namespace pos {
namespace {

GBytes* bytes_taking(std::string&& text) {
    // The buffer points at the string's characters, so the string needs a fixed heap address:
    // short text is stored inside the object itself and would move with it.
    auto* owned = new std::string(std::move(text));
    return g_bytes_new_with_free_func(owned->data(), owned->size(),
                                      [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
}

GBytes* static_bytes(std::string_view text) { return g_bytes_new_static(text.data(), text.size()); }

}  // namespace

std::size_t IpcReplyBytes::size() const {
    std::size_t n = 0;
    for (GBytes* b : parts) n += b ? g_bytes_get_size(b) : 0;
    return n;
}

IpcReplyBytes::~IpcReplyBytes() {
    for (GBytes* b : parts)
        if (b) g_bytes_unref(b);
}

// Below this size a reply is sent as one buffer: each buffer is its own write to the connection,
// and on a short answer those writes, not the copy, are what costs.
constexpr std::size_t kOneBufferBelow = 256 * 1024;

IpcReplyBytes ipc_reply(Answer&& answer) {
    const std::string_view head = answer.ok ? kReplyValueHead : R"({"ok":false,"error":)";
    std::vector<std::string> pieces;
    // A failure takes its text from value even if JSON pieces are present.
    if (!answer.ok || answer.value_json.empty()) pieces.push_back(dump_json(answer.value));
    else pieces = std::move(answer.value_json);
    std::size_t size = 0;
    for (const std::string& piece : pieces) size += piece.size();

    IpcReplyBytes reply;
    if (size < kOneBufferBelow) {
        std::string text;
        text.reserve(head.size() + size + 1);
        text += head;
        for (const std::string& piece : pieces) text += piece;
        text += kReplyValueTail;
        reply.parts.push_back(bytes_taking(std::move(text)));
        return reply;
    }
    reply.parts.reserve(pieces.size() + 2);
    reply.parts.push_back(static_bytes(head));
    for (std::string& piece : pieces) reply.parts.push_back(bytes_taking(std::move(piece)));
    reply.parts.push_back(static_bytes(kReplyValueTail));
    return reply;
}

}  // namespace pos
