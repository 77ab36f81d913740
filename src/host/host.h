// Core types shared by the host's services, its router and its two front ends.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pos {

using json = nlohmann::json;

// Who made a call: the label of the calling window and whether the page came from the
// interface embedded in the executable.
class AnswerStream;

struct CallOrigin {
    std::string window_label;
    bool local = false;
    // Where a service may send the first pieces of a long answer while it writes the rest (the
    // rest, or the failure, still comes through `Done`); null: the caller takes answers whole.
    std::shared_ptr<AnswerStream> answer_stream = nullptr;
};

// The single answer to a call. `ok == false` carries a plain error text in `value`.
// A success may instead carry its value already written as JSON text (`value_json`, the
// concatenation of its pieces): large results are written once, straight to text, and sent as they are.
struct Answer {
    bool ok = true;
    json value;
    std::vector<std::string> value_json;
    static Answer success(json v) { return {true, std::move(v), {}}; }
    static Answer success_json(std::vector<std::string> pieces) { return {true, nullptr, std::move(pieces)}; }
    static Answer failure(std::string text) { return {false, json(std::move(text)), {}}; }
    // The value as JSON, whichever form it came in.
    json json_value() const {
        if (value_json.empty()) return value;
        std::string text;
        for (const std::string& piece : value_json) text += piece;
        return json::parse(text);
    }
};

// Called exactly once per call, from any thread; the router hands it to the main loop.
using Done = std::function<void(Answer)>;

// Host-to-page event channel (for example update download progress).
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(const std::string& event, const json& payload) = 0;
};

// One service of the host, reached by `plugin:<name>|<operation>`.
class Service {
public:
    virtual ~Service() = default;
    virtual std::string_view name() const = 0;
    // Called on the main thread. Must answer through `done` exactly once (any thread).
    virtual void call(const std::string& operation, const json& args, const CallOrigin& origin,
                      Done done) = 0;
    // The same call with arguments the caller hands over: a service that keeps them beyond the call
    // (on a worker thread) takes them without a copy. By default, `call`.
    virtual void call_owned(const std::string& operation, json&& args, const CallOrigin& origin, Done done) {
        call(operation, args, origin, std::move(done));
    }
};

// Runs `fn` on the main loop (the GLib default context). Safe from any thread.
void run_on_main(std::function<void()> fn);

}  // namespace pos
