// The reply to one IPC call, `{"ok": true, "value": …}` or `{"ok": false, "error": "…"}`, as byte
// buffers: the text before the value, the value (in the pieces it was written in), and the text
// after it. A value that the service already wrote as JSON text is passed on without another copy.
#pragma once

#include <glib.h>

#include <string_view>
#include <utility>
#include <vector>

#include "host.h"

namespace pos {

struct IpcReplyBytes {
    std::vector<GBytes*> parts;  // owned: released by the destructor
    std::size_t size() const;
    IpcReplyBytes() = default;
    IpcReplyBytes(IpcReplyBytes&& other) noexcept : parts(std::exchange(other.parts, {})) {}
    IpcReplyBytes& operator=(IpcReplyBytes&&) = delete;
    ~IpcReplyBytes();
};

// Never throws for text that is not UTF-8: such bytes become U+FFFD.
IpcReplyBytes ipc_reply(Answer&& answer);

// The text around a successful value: a reply sent while its value is still being written is the
// head, the value's pieces, then the tail.
inline constexpr std::string_view kReplyValueHead = R"({"ok":true,"value":)";
inline constexpr std::string_view kReplyValueTail = "}";

}  // namespace pos
