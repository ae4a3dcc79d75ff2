/*
 * Sends a command's messages to one page as frames pushed into an outbox. Calls to the outbox name
 * the page generation the channel belongs to, not just the window's current page. A channel
 * without an outbox refuses to send and reports itself closed.
 */
#include "kestrovan/platform/channel.hpp"

#include "kestrovan/platform/outbox.hpp"

namespace kestrovan::platform {

namespace {
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
}  // namespace

bool Channel::send(const nlohmann::ordered_json& message) const {
    if (!outbox_) return false;
    auto text = message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return outbox_->push(page_, encode_frame(FrameKind::channel_message, id_, bytes_of(text)));
}

bool Channel::send_data(std::uint64_t sequence, std::span<const std::uint8_t> bytes) const {
    if (!outbox_) return false;
    std::uint8_t head[8];
    // Least significant byte first, whatever the host's byte order: sequence 258 becomes 2, 1 and
    // six zeros.
    for (int i = 0; i < 8; ++i) head[i] = static_cast<std::uint8_t>(sequence >> (8 * i));
    return outbox_->push(page_, encode_frame(FrameKind::channel_data, id_, head, bytes));
}

void Channel::end() const {
    if (outbox_) outbox_->push(page_, encode_frame(FrameKind::channel_end, id_, {}));
}

bool Channel::is_open() const {
    return outbox_ && outbox_->page_open(page_);
}

bool Channel::page_answering() const {
    return outbox_ && outbox_->page_answering(page_);
}

void Channel::on_closed(std::function<void()> callback) const {
    // With no outbox there is no page whose closing could be awaited, so the callback runs at
    // once, before this method returns.
    if (!outbox_) {
        callback();
        return;
    }
    outbox_->on_page_closed(page_, std::move(callback));
}

}  // namespace kestrovan::platform
