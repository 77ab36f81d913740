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
    if (answer.ok) {
        reply.parts[0] = static_bytes(R"({"ok":true,"value":)");
        reply.parts[1] = bytes_taking(answer.value_json ? std::move(*answer.value_json) : dump_json(answer.value));
    } else {
        reply.parts[0] = static_bytes(R"({"ok":false,"error":)");
        reply.parts[1] = bytes_taking(dump_json(answer.value));
    }
    reply.parts[2] = static_bytes("}");
    return reply;
}

}  // namespace pos
