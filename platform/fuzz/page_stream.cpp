// Fuzz target: the page stream's greeting and the reader of the messages a page sends on
// it (a u32 LE length, then that many bytes). The reader must hand over exactly the frames
// the bytes hold, in order, and stop at the first one over its limit: read from a socket
// as the reader's thread does, and cut into reads of sizes the input picks.
// Everything runs on the calling thread, so a run depends on its input alone.
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "stream_hello.hpp"
#include "stream_reader.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kLimit = 1024;

std::vector<Bytes> expected_frames(std::span<const std::uint8_t> bytes, bool& over) {
    std::vector<Bytes> frames;
    over = false;
    while (bytes.size() >= 4) {
        std::size_t length =
            bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::size_t{bytes[3]} << 24;
        if (length > kLimit) {
            over = true;
            break;
        }
        if (bytes.size() - 4 < length) break;
        frames.emplace_back(bytes.begin() + 4, bytes.begin() + 4 + length);
        bytes = bytes.subspan(4 + length);
    }
    return frames;
}

// The input through a socket pair whose writing end is shut once it is all sent.
void from_socket(std::span<const std::uint8_t> input, const std::vector<Bytes>& expected,
                 bool over) {
    using namespace kestrovan::platform;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
    kestrovan::support::UniqueFd reading(ends[0]), writer(ends[1]);
    // Inputs are far smaller than the socket's buffer; a longer one is cut where the
    // buffer fills, so sending never blocks.
    std::size_t sent = 0;
    while (sent < input.size()) {
        auto n = ::send(writer.get(), input.data() + sent, input.size() - sent,
                        MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(writer.get(), SHUT_WR);
    bool cut_over = over;
    const auto fit = sent == input.size() ? expected : expected_frames(input.first(sent), cut_over);
    std::vector<Bytes> received;
    const bool within = read_messages(
        reading.get(), kLimit, [&](Bytes message) { received.push_back(std::move(message)); });
    if (received != fit || within == cut_over) std::abort();
}

// The input in reads whose sizes come from its own bytes.
void in_pieces(std::span<const std::uint8_t> input, const std::vector<Bytes>& expected, bool over) {
    kestrovan::platform::MessageSplitter splitter(kLimit);
    std::vector<Bytes> received;
    bool within = true;
    for (std::size_t at = 0, i = 0; at < input.size() && within; ++i) {
        const std::size_t piece =
            std::min<std::size_t>(1 + input[i % input.size()] % 23, input.size() - at);
        within = splitter.take(input.subspan(at, piece),
                               [&](Bytes message) { received.push_back(std::move(message)); });
        at += piece;
    }
    if (received != expected || within == over) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrovan::platform;
    std::span<const std::uint8_t> input(data, size);
    if (auto hello = stream_hello::decode(input.first(std::min(size, stream_hello::kSize)))) {
        auto again = stream_hello::encode(hello->token, hello->page_id);
        if (!std::equal(again.begin(), again.end(), data)) std::abort();
    }
    bool over = false;
    const auto expected = expected_frames(input, over);
    from_socket(input, expected, over);
    in_pieces(input, expected, over);
    return 0;
}
