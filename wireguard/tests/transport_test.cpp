/*
 * Checks two parts of the tunnel transport: the filter that decides whether a received packet is
 * admitted, and the in-memory pipe that carries bytes between two ends. The filter is called
 * directly with hand-built IP headers and a parsed configuration. The pipe cases run as coroutines
 * on a runtime owned by the fixture, and each boils its observations down to one string that is
 * compared after the coroutine ends.
 */
#include <gtest/gtest.h>

#include <kestrovan/support/runtime.hpp>
#include <kestrovan/wireguard/transport.hpp>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_future.hpp>

#include "transport/pipe.hpp"

namespace transport_test {

namespace {

using kestrovan_wireguard::config::Config;
using kestrovan_wireguard::config::Network;
using kestrovan_wireguard::transport::accepted;

// Builds a bare 20-byte header: 0x45 means version 4 with five 32-bit words, and the addresses sit
// at offsets 12 and 16. Length and checksum stay zero. The parse results are dereferenced
// unchecked, so callers must pass valid literals.
std::vector<std::uint8_t> v4(const char* source, const char* destination) {
    std::vector<std::uint8_t> packet(20, 0);
    packet[0] = 0x45;
    const auto s = *kestrovan_wireguard::config::Address::parse(source);
    const auto d = *kestrovan_wireguard::config::Address::parse(destination);
    std::copy_n(s.bytes.begin(), 4, packet.begin() + 12);
    std::copy_n(d.bytes.begin(), 4, packet.begin() + 16);
    return packet;
}

// The IPv6 counterpart is 40 bytes, with the version in the top four bits of 0x60 and the 16-byte
// addresses at offsets 8 and 24.
std::vector<std::uint8_t> v6(const char* source, const char* destination) {
    std::vector<std::uint8_t> packet(40, 0);
    packet[0] = 0x60;
    const auto s = *kestrovan_wireguard::config::Address::parse(source);
    const auto d = *kestrovan_wireguard::config::Address::parse(destination);
    std::copy_n(s.bytes.begin(), 16, packet.begin() + 8);
    std::copy_n(d.bytes.begin(), 16, packet.begin() + 24);
    return packet;
}

TEST(Accepted, OnlyPacketsFromAllowedSourcesToOurOwnAddresses) {
    Config config;
    config.addresses = {*Network::parse("10.0.0.2/24"), *Network::parse("fd00::2/64")};
    config.allowed_ips = {*Network::parse("10.0.0.0/24"), *Network::parse("fd00::/64")};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> packet;
        bool admitted;
    } cases[] = {
        {"v4", v4("10.0.0.1", "10.0.0.2"), true},
        {"v6", v6("fd00::1", "fd00::2"), true},
        {"v4 19 bytes",
         [] {
             auto p = v4("10.0.0.1", "10.0.0.2");
             p.pop_back();
             return p;
         }(),
         false},
        {"v6 39 bytes",
         [] {
             auto p = v6("fd00::1", "fd00::2");
             p.pop_back();
             return p;
         }(),
         false},
        {"empty", {}, false},
        {"version 5",
         [] {
             auto p = v4("10.0.0.1", "10.0.0.2");
             // Only the version nibble changes; the header length stays 5, so the refusal hinges
             // on the version.
             p[0] = 0x55;
             return p;
         }(),
         false},
        {"source outside allowed", v4("10.0.1.1", "10.0.0.2"), false},
        {"other host of our network", v4("10.0.0.1", "10.0.0.3"), false},
        {"v6 to another address", v6("fd00::1", "fd00::3"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(accepted(config, c.packet), c.admitted) << c.name;
}

class Pipe : public testing::Test {
  protected:
    template <class F>
    auto run(F task) {
        // Blocks the test thread until the coroutine finishes and rethrows anything it threw. This
        // wait is what lets the test lambdas capture by reference.
        return asio::co_spawn(runtime_.executor(), std::move(task), asio::use_future).get();
    }
    kestrovan::support::Runtime runtime_{1, 1};
};

using kestrovan_wireguard::transport::make_pipe;

TEST_F(Pipe, CarriesBytesAndTakesOnlyWhatFits) {
    const std::string outcome = run([&]() -> asio::awaitable<std::string> {
        // With room for 8 bytes, the 11-byte text is cut to "hello wo"; the write reports 8 and
        // "rld" is left to the caller.
        auto [a, b] = make_pipe(runtime_.executor(), 8);
        const std::uint8_t text[] = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
        auto taken = co_await a.writer.write(text);
        std::vector<std::uint8_t> buffer(32);
        const std::size_t got = co_await b.reader.read(buffer);
        co_return std::to_string(*taken) + ":" +
            std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
    });
    EXPECT_EQ(outcome, "8:hello wo");
}

TEST_F(Pipe, EndOfStreamAfterBufferedBytesAndBrokenPipeWhenReaderIsGone) {
    const std::string outcome = run([&]() -> asio::awaitable<std::string> {
        auto [a, b] = make_pipe(runtime_.executor(), 64);
        const std::uint8_t text[] = {'x', 'y'};
        (void)co_await a.writer.write(text);
        // Closing the writer must not discard the two buffered bytes: the first read returns 2,
        // and only the next returns 0.
        a.writer.shutdown();
        std::vector<std::uint8_t> buffer(32);
        const std::size_t first = co_await b.reader.read(buffer);
        const std::size_t second = co_await b.reader.read(buffer);
        { auto gone = std::move(a.reader); }
        // This is the opposite direction: the reader serving it was destroyed at the end of the
        // block above.
        auto refused = co_await b.writer.write(text);
        co_return std::to_string(first) + "," + std::to_string(second) + "," +
            (refused ? "written" : refused.error());
    });
    EXPECT_EQ(outcome, "2,0,Broken pipe");
}

TEST_F(Pipe, FullWriterWaitsForTheReader) {
    const std::string outcome = run([&]() -> asio::awaitable<std::string> {
        auto pipe = std::make_shared<std::pair<kestrovan_wireguard::transport::PipeEnd,
                                               kestrovan_wireguard::transport::PipeEnd>>(
            make_pipe(runtime_.executor(), 4));
        auto total = std::make_shared<std::size_t>(0);
        // The detached writer shares ownership of the pipe and counter, and takes them as
        // parameters because the temporary lambda's captures would be gone once it resumed.
        asio::co_spawn(
            runtime_.executor(),
            [](auto pipe, auto total) -> asio::awaitable<void> {
                const std::uint8_t data[10] = {};
                for (std::size_t at = 0; at < sizeof data;) {
                    // A write may take only part of the span, so the offset advances by the count
                    // taken; ten bytes cannot fit into four at once.
                    auto taken = co_await pipe->first.writer.write(std::span(data).subspan(at));
                    at += *taken;
                    *total = at;
                }
                // Ends the reader's loop, which stops only on a zero-length read. The total is
                // stored before this, so it is complete by then.
                pipe->first.writer.shutdown();
            }(pipe, total),
            asio::detached);
        std::size_t read = 0;
        std::vector<std::uint8_t> buffer(3);
        for (;;) {
            const std::size_t got = co_await pipe->second.reader.read(buffer);
            if (got == 0) break;
            read += got;
        }
        co_return std::to_string(read) + "/" + std::to_string(*total);
    });
    EXPECT_EQ(outcome, "10/10");
}

}  // namespace

}  // namespace transport_test
