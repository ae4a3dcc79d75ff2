// Everything the back end sends into one window's page travels through its outbox:
// length-prefixed frames written in order onto one long-lived stream that the page
// reads. A page load starts a new generation; the old page's channels are then gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "kestrovan/support/unique_fd.hpp"

namespace kestrovan::platform {

enum class FrameKind : std::uint8_t {
    channel_message = 1,
    channel_data = 2,
    channel_end = 3,
    event = 4,
    reply = 5  // the answer to a call the page sent on the stream; channel = call id
};

// Encodes one frame: kind (u8), channel (u32 LE), payload length (u32 LE), payload.
std::vector<std::uint8_t> encode_frame(FrameKind kind, std::uint32_t channel,
                                       std::span<const std::uint8_t> head,
                                       std::span<const std::uint8_t> body = {});

class Outbox {
  public:
    Outbox();
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // A new page was committed: drops what was queued for the old one and tells
    // the old page's channel owners that it is gone. Returns the new generation.
    std::uint64_t begin_page();
    std::uint64_t page() const;

    // Writes the current page's frames into `connection` (a connected socket) from now
    // on. A later connection replaces it.
    void attach(support::UniqueFd connection);

    // Queues a frame for `page`; false when that page is gone.
    bool push(std::uint64_t page, std::vector<std::uint8_t> frame);
    // As `push`, for a small frame that may wait a moment for the next one (an answer to a
    // call on the stream, usually followed at once by output): both then reach the page in
    // one turn. It waits at most `kDeferral`.
    bool push_deferred(std::uint64_t page, std::vector<std::uint8_t> frame);
    static constexpr std::chrono::milliseconds kDeferral{2};
    // Queues a frame for whatever page is current (events); false once the window is gone.
    bool push_current(std::vector<std::uint8_t> frame);

    bool page_open(std::uint64_t page) const;

    // What WebKit tells of the current page's web process: it ended (so until the next
    // page), or it stopped or started answering again.
    void page_process_ended();
    void set_page_responsive(bool responsive);
    // Whether `page` is the current page and its web process is not known to be dead or
    // stuck.
    bool page_answering(std::uint64_t page) const;
    void on_page_closed(std::uint64_t page, std::function<void()> callback);

    // The window is gone: every page closes and the writer stops.
    void close();

  private:
    void writer_loop();
    // Queues `frame` and writes what is queued at once unless the writer thread is busy.
    void enqueue_locked(std::vector<std::uint8_t> frame);
    // Writes queued frames while the socket takes them without waiting.
    void send_queued_locked();
    std::vector<std::function<void()>> end_page_locked();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::uint64_t page_ = 0;
    bool closed_ = false;
    bool process_ended_ = false;  // both for the current page only
    bool unresponsive_ = false;
    // Shared with the writer thread, so a socket is never closed under a running send.
    std::shared_ptr<support::UniqueFd> writer_socket_;
    std::deque<std::vector<std::uint8_t>> queue_;
    bool writing_ = false;         // the writer thread is sending a batch outside the lock
    bool writer_resting_ = false;  // the writer thread waits for no deadline
    // While set, the queue holds only deferred frames, which the writer leaves until then.
    std::optional<std::chrono::steady_clock::time_point> deferred_until_;
    std::map<std::uint64_t, std::vector<std::function<void()>>> closed_callbacks_;
    std::thread writer_;
};

}  // namespace kestrovan::platform
