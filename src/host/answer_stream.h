// A long answer on its way from the thread that writes it to the front end that sends it, a piece
// at a time, so that sending begins while the rest is still being written. The writer waits while
// a few pieces are handed over and not yet sent (a slow client holds the writer, not the host's
// memory), and the buffers of pieces sent are reused for the next ones.
#pragma once

#include <glib.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pos {

class AnswerStream : public std::enable_shared_from_this<AnswerStream> {
public:
    // `wake` is called (from the writer's thread) when pieces wait to be taken and none did before.
    AnswerStream(std::size_t max_unsent, std::function<void()> wake);
    AnswerStream(const AnswerStream&) = delete;
    AnswerStream& operator=(const AnswerStream&) = delete;

    // Writer's side. Hands over `piece` and leaves in it an empty buffer for the next one. Waits
    // while `max_unsent` pieces handed over are not sent yet. False: the answer is no longer
    // wanted (the client went away), and the writer should stop.
    bool push(std::string& piece);

    // Sender's side (the main loop). The pieces handed over since the last take, in order.
    std::vector<std::string> take();
    // A taken piece as bytes to send; its buffer returns for reuse once the bytes are released.
    GBytes* bytes(std::string&& piece);
    // Nobody takes the answer any more: the writer stops at its next piece.
    void cancel();

private:
    void returned(std::string&& buffer);

    std::mutex mutex_;
    std::condition_variable room_;
    const std::size_t max_unsent_;
    std::size_t unsent_ = 0;  // handed over and not yet released
    bool cancelled_ = false;
    std::vector<std::string> queue_, spare_;
    std::function<void()> wake_;
};

}  // namespace pos
