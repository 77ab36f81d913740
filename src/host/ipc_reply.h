// The reply to one IPC call, `{"ok": true, "value": …}` or `{"ok": false, "error": "…"}`, as byte
// buffers: the text before the value, the value (in the pieces it was written in), and the text
// after it. A value that the service already wrote as JSON text is passed on without another copy.
#pragma once

#include <glib.h>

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

}  // namespace pos
