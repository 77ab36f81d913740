#include "ipc_reply.h"

#include <string>

#include "json_text.h"

namespace pos {
namespace {

GBytes* bytes_taking(std::string&& text) {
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

IpcReplyBytes ipc_reply(Answer&& answer) {
    IpcReplyBytes reply;
    reply.parts.reserve(answer.value_json.size() + 3);
    if (answer.ok) {
        reply.parts.push_back(static_bytes(R"({"ok":true,"value":)"));
        if (answer.value_json.empty()) reply.parts.push_back(bytes_taking(dump_json(answer.value)));
        for (std::string& piece : answer.value_json) reply.parts.push_back(bytes_taking(std::move(piece)));
    } else {
        reply.parts.push_back(static_bytes(R"({"ok":false,"error":)"));
        reply.parts.push_back(bytes_taking(dump_json(answer.value)));
    }
    reply.parts.push_back(static_bytes("}"));
    return reply;
}

}  // namespace pos
