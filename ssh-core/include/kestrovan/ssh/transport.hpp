// The session's byte stream: a direct TCP connection, or one from the options' opener.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include "kestrovan/ssh/byte_stream.hpp"
#include "kestrovan/ssh/channels.hpp"
#include "kestrovan/ssh/options.hpp"

namespace kestrovan_ssh::transport {

class TcpIo final : public Io {
  public:
    explicit TcpIo(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
    asio::awaitable<IoResult> read(std::span<std::byte> into) override;
    asio::awaitable<IoResult> write(std::span<const std::byte> bytes) override;
    asio::awaitable<IoStatus> flush() override;
    asio::awaitable<IoStatus> shutdown() override;
    asio::awaitable<IoResult> write_vectored(
        std::span<const std::span<const std::byte>> buffers) override;
    bool is_write_vectored() const override { return true; }
    std::optional<int> take_native_socket() override;

  private:
    asio::ip::tcp::socket socket_;
};

// Opens the stream for the options' host and port; takes the opener out of the options.
asio::awaitable<Result<Stream>> connect(ConnectOptions& options, SessionChannels& channels);

}  // namespace kestrovan_ssh::transport
