/*
 * Passes pieces from a writing thread to a sender through a queue, with a limit on those unsent.
 * Taking a piece does not make room; that happens when the GBytes made from it is released, which
 * also returns its buffer. Both sides share the counters and lists under one mutex.
 */
#include "answer_stream.h"

#include <utility>

namespace pos {

AnswerStream::AnswerStream(std::size_t max_unsent, std::function<void()> wake)
    : max_unsent_(max_unsent ? max_unsent : 1), wake_(std::move(wake)) {}

bool AnswerStream::push(std::string& piece) {
    bool first = false;
    {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [this] { return cancelled_ || unsent_ < max_unsent_; });
        if (cancelled_) return false;
        first = queue_.empty();
        ++unsent_;
        queue_.push_back(std::move(piece));
        piece = std::string();
        if (!spare_.empty()) {
            piece = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    // Called after the lock is released, so that the callback may itself call take() without
    // deadlock.
    if (first && wake_) wake_();
    return true;
}

std::vector<std::string> AnswerStream::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(queue_, {});
}

GBytes* AnswerStream::bytes(std::string&& piece) {
    struct Held {
        std::string text;
        std::weak_ptr<AnswerStream> stream;
    };
    // The text lives on the heap beside the bytes that point into it, until glib frees them. The
    // weak reference lets those bytes outlive the stream; its buffer is then simply freed.
    auto* held = new Held{std::move(piece), weak_from_this()};
    return g_bytes_new_with_free_func(held->text.data(), held->text.size(), [](gpointer p) {
        auto* h = static_cast<Held*>(p);
        if (auto stream = h->stream.lock()) stream->returned(std::move(h->text));
        delete h;
    }, held);
}

void AnswerStream::returned(std::string&& buffer) {
    {
        std::lock_guard lock(mutex_);
        if (unsent_) --unsent_;
        if (spare_.size() < max_unsent_ && !cancelled_) {
            buffer.clear();
            spare_.push_back(std::move(buffer));
        }
    }
    room_.notify_one();
}

void AnswerStream::cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        spare_.clear();
    }
    room_.notify_all();
}

}  // namespace pos
