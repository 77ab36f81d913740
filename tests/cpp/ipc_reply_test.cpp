// The bytes of an IPC reply read as one JSON document whatever the answer's size and form.
#include <gtest/gtest.h>

#include <string>

#include "ipc_reply.h"
#include "json_text.h"

namespace pos {
namespace {

std::string joined(const IpcReplyBytes& reply) {
    std::string text;
    for (GBytes* part : reply.parts) {
        gsize n = 0;
        const auto* p = static_cast<const char*>(g_bytes_get_data(part, &n));
        text.append(p, n);
    }
    return text;
}

TEST(IpcReply, EveryFormAndSizeReadsAsOneDocument) {
    const std::string big_text(600 * 1024, 'x');  // beyond what is sent as one buffer
    struct Case {
        const char* name;
        Answer answer;
        json expected;
        bool one_buffer;
    };
    const Case cases[] = {
        {"a value", Answer::success(json{{"a", 1}}), json{{"ok", true}, {"value", {{"a", 1}}}}, true},
        {"a failure", Answer::failure("no such table: x"), json{{"ok", false}, {"error", "no such table: x"}}, true},
        {"rows in pieces", Answer::success_json({"[{\"id\":1}", ",{\"id\":2}]"}),
         json{{"ok", true}, {"value", json::array({{{"id", 1}}, {{"id", 2}}})}}, true},
        {"a large value in pieces", Answer::success_json({"[\"" + big_text, "\"]"}),
         json{{"ok", true}, {"value", json::array({big_text})}}, false},
        {"a large value", Answer::success(json::array({big_text})), json{{"ok", true}, {"value", json::array({big_text})}}, false},
    };
    for (const Case& c : cases) {
        Answer answer = c.answer;
        const IpcReplyBytes reply = ipc_reply(std::move(answer));
        EXPECT_EQ(parse_json(joined(reply)), c.expected) << c.name;
        // A short reply goes out in one write.
        EXPECT_EQ(reply.parts.size() == 1, c.one_buffer) << c.name;
    }
}

}  // namespace
}  // namespace pos
