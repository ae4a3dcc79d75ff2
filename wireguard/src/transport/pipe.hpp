// An in-memory two-way byte pipe with a fixed capacity per direction. Each end splits into
// a reading and a writing half; when a half goes, the other side sees end of stream (reads)
// or a broken pipe (writes).
#pragma once

#include <kestrovan/support/result.hpp>
#include <kestrovan/support/wake_signal.hpp>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>

namespace kestrovan_wireguard::transport {

inline constexpr const char* broken_pipe = "Broken pipe";

class PipeDirection {
  public:
    PipeDirection(asio::any_io_executor executor, std::size_t capacity)
        : readable_(executor), writable_(executor), capacity_(capacity) {}

    // Bytes read; 0 at end of stream (writer gone or shut down, nothing buffered).
    asio::awaitable<std::size_t> read(std::span<std::uint8_t> out);
    // Bytes taken (as many as fit, waiting while full), or a broken pipe.
    asio::awaitable<kestrovan::support::Result<std::size_t>> write(
        std::span<const std::uint8_t> bytes);
    void close_writer();
    void close_reader();

  private:
    std::mutex mutex_;
    std::deque<std::uint8_t> bytes_;
    bool writer_closed_ = false;
    bool reader_closed_ = false;
    kestrovan::support::WakeSignal readable_;
    kestrovan::support::WakeSignal writable_;
    std::size_t capacity_;
};

class ReadHalf {
  public:
    explicit ReadHalf(std::shared_ptr<PipeDirection> direction)
        : direction_(std::move(direction)) {}
    ReadHalf(ReadHalf&&) noexcept = default;
    ReadHalf& operator=(ReadHalf&&) noexcept = default;
    ~ReadHalf() {
        if (direction_) direction_->close_reader();
    }
    asio::awaitable<std::size_t> read(std::span<std::uint8_t> out) { return direction_->read(out); }
    const std::shared_ptr<PipeDirection>& direction() const { return direction_; }

  private:
    std::shared_ptr<PipeDirection> direction_;
};

class WriteHalf {
  public:
    explicit WriteHalf(std::shared_ptr<PipeDirection> direction)
        : direction_(std::move(direction)) {}
    WriteHalf(WriteHalf&&) noexcept = default;
    WriteHalf& operator=(WriteHalf&&) noexcept = default;
    ~WriteHalf() { shutdown(); }
    asio::awaitable<kestrovan::support::Result<std::size_t>> write(
        std::span<const std::uint8_t> bytes) {
        return direction_->write(bytes);
    }
    const std::shared_ptr<PipeDirection>& direction() const { return direction_; }
    // The reader sees end of stream after the buffered bytes.
    void shutdown() {
        if (direction_) direction_->close_writer();
    }

  private:
    std::shared_ptr<PipeDirection> direction_;
};

struct PipeEnd {
    ReadHalf reader;
    WriteHalf writer;
};

// Two connected ends: what one writes, the other reads.
std::pair<PipeEnd, PipeEnd> make_pipe(asio::any_io_executor executor, std::size_t capacity);

}  // namespace kestrovan_wireguard::transport
