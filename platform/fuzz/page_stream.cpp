// Fuzz target: the page stream's greeting and the reader of the messages a page sends on
// it (a u32 LE length, then that many bytes). The reader must hand over exactly the frames
// the bytes hold, in order, and stop at the first one over its limit.
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <span>
#include <vector>

#include "stream_hello.hpp"
#include "stream_reader.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kLimit = 1024;

std::vector<Bytes> expected_frames(std::span<const std::uint8_t> bytes) {
    std::vector<Bytes> frames;
    while (bytes.size() >= 4) {
        std::size_t length =
            bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::size_t{bytes[3]} << 24;
        if (length > kLimit || bytes.size() - 4 < length) break;
        frames.emplace_back(bytes.begin() + 4, bytes.begin() + 4 + length);
        bytes = bytes.subspan(4 + length);
    }
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrovan::platform;
    std::span<const std::uint8_t> input(data, size);
    if (auto hello = stream_hello::decode(input.first(std::min(size, stream_hello::kSize)))) {
        auto again = stream_hello::encode(hello->token, hello->page_id);
        if (!std::equal(again.begin(), again.end(), data)) std::abort();
    }

    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    kestrovan::support::UniqueFd writer(ends[1]);
    const auto expected = expected_frames(input);
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Bytes> received;
    {
        StreamReader reader(kestrovan::support::UniqueFd(ends[0]), kLimit, [&](Bytes message) {
            std::lock_guard lock(mutex);
            received.push_back(std::move(message));
            arrived.notify_all();
        });
        for (std::size_t sent = 0; sent < size;) {
            auto n = ::send(writer.get(), data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(writer.get(), SHUT_WR);
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, std::chrono::seconds(5),
                         [&] { return received.size() >= expected.size(); });
    }
    if (received != expected) std::abort();
    return 0;
}
