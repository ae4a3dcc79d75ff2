// The page stream's connection handling without a web view: who may connect, and how the
// messages a page sends back are read.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge.hpp"
#include "kestrovan/platform/outbox.hpp"
#include "stream_hello.hpp"
#include "stream_listener.hpp"
#include "stream_reader.hpp"

namespace {

using kestrovan::platform::Outbox;
using kestrovan::platform::StreamListener;
using kestrovan::platform::StreamReader;
using kestrovan::support::UniqueFd;
namespace hello = kestrovan::platform::stream_hello;
using namespace std::chrono_literals;
using namespace std::string_literals;

// Collects what a listener or reader hands over, for the test thread to wait on.
template <class T>
class Inbox {
  public:
    void put(T value) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(value));
        }
        wake_.notify_all();
    }
    // The item at `index` once it came, or nothing after the wait.
    std::optional<T> at(std::size_t index, std::chrono::milliseconds wait = 5s) {
        std::unique_lock lock(mutex_);
        if (!wake_.wait_for(lock, wait, [&] { return items_.size() > index; })) return std::nullopt;
        return items_[index];
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<T> items_;
};

UniqueFd connect_to(const std::string& name) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    return fd;
}

void send_all(int fd, const std::vector<std::uint8_t>& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

// True when the peer closed the connection within the wait.
bool closed_by_peer(int fd) {
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::uint8_t byte;
    return ::recv(fd, &byte, 1, 0) == 0;
}

std::vector<std::uint8_t> message(const std::string& text) {
    std::vector<std::uint8_t> out(4 + text.size());
    for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(text.size() >> (8 * i));
    std::memcpy(out.data() + 4, text.data(), text.size());
    return out;
}

TEST(StreamHello, DecodesOnlyWellFormedGreetings) {
    std::vector<std::uint8_t> token(hello::kTokenSize, 7);
    auto good = hello::encode(token, 0x0102030405060708ull);
    auto decoded = hello::decode(good);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->page_id, 0x0102030405060708ull);
    EXPECT_TRUE(std::equal(decoded->token.begin(), decoded->token.end(), token.begin()));

    auto wrong_magic = good;
    wrong_magic[0] = 'X';
    auto short_one = std::vector<std::uint8_t>(good.begin(), good.end() - 1);
    EXPECT_FALSE(hello::decode(wrong_magic));
    EXPECT_FALSE(hello::decode(short_one));
}

class Listener : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = StreamListener::start([this](std::uint64_t page, UniqueFd connection) {
            // Keep the connection open so the test can see it was admitted.
            std::lock_guard lock(mutex_);
            admitted_.push_back(std::move(connection));
            pages_.put(page);
        });
        ASSERT_TRUE(started) << started.error();
        listener_ = std::move(*started);
    }

    std::vector<std::uint8_t> greeting(std::uint64_t page) const {
        return hello::encode(listener_->token(), page);
    }

    std::unique_ptr<StreamListener> listener_;
    Inbox<std::uint64_t> pages_;
    std::mutex mutex_;
    std::vector<UniqueFd> admitted_;
};

TEST_F(Listener, AdmitsAGreetingWithItsTokenAndNamesThePage) {
    auto fd = connect_to(listener_->address());
    send_all(fd.get(), greeting(42));
    EXPECT_EQ(pages_.at(0), 42u);
}

TEST_F(Listener, ClosesConnectionsThatDoNotGreetProperly) {
    auto wrong_token = greeting(1);
    wrong_token[hello::kMagic.size()] ^= 0xff;
    auto wrong_magic = greeting(2);
    wrong_magic[1] = 'X';
    auto cut_short = greeting(3);
    cut_short.resize(10);
    for (const auto& bytes : {wrong_token, wrong_magic, cut_short}) {
        auto fd = connect_to(listener_->address());
        send_all(fd.get(), bytes);
        if (bytes.size() < hello::kSize) ::shutdown(fd.get(), SHUT_WR);
        EXPECT_TRUE(closed_by_peer(fd.get()));
    }
    // The listener still serves a proper greeting afterwards.
    auto fd = connect_to(listener_->address());
    send_all(fd.get(), greeting(9));
    EXPECT_EQ(pages_.at(0), 9u);
    EXPECT_EQ(pages_.size(), 1u);
}

TEST_F(Listener, AnAdmittedConnectionHasNoReadTimeoutLeft) {
    auto fd = connect_to(listener_->address());
    send_all(fd.get(), greeting(5));
    ASSERT_EQ(pages_.at(0), 5u);
    std::lock_guard lock(mutex_);
    timeval timeout{1, 1};
    socklen_t size = sizeof timeout;
    ASSERT_EQ(::getsockopt(admitted_.at(0).get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, &size), 0);
    // Acknowledgements may be seconds apart; a timeout would end the page's calls.
    EXPECT_EQ(timeout.tv_sec, 0);
    EXPECT_EQ(timeout.tv_usec, 0);
}

struct Pair {
    UniqueFd page;
    UniqueFd shell;
    Pair() {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        page.reset(ends[0]);
        shell.reset(ends[1]);
    }
};

TEST(StreamReaderTest, HandsOverMessagesInOrderAcrossPartialWrites) {
    Pair pair;
    Inbox<std::string> received;
    StreamReader reader(std::move(pair.shell), 1024, [&](std::vector<std::uint8_t> bytes) {
        received.put(std::string(bytes.begin(), bytes.end()));
    });
    auto first = message(R"({"id":1})");
    auto second = message("");
    auto third = message(R"({"id":3})");
    std::vector<std::uint8_t> all = first;
    all.insert(all.end(), second.begin(), second.end());
    all.insert(all.end(), third.begin(), third.end());
    // One byte at a time: the reader must put messages together itself.
    for (auto byte : all) send_all(pair.page.get(), {byte});
    EXPECT_EQ(received.at(0), R"({"id":1})");
    EXPECT_EQ(received.at(1), "");
    EXPECT_EQ(received.at(2), R"({"id":3})");
}

TEST(StreamReaderTest, HandsOverEveryMessageThatArrivesInOneRead) {
    Pair pair;
    Inbox<std::string> received;
    StreamReader reader(std::move(pair.shell), 1024, [&](std::vector<std::uint8_t> bytes) {
        received.put(std::string(bytes.begin(), bytes.end()));
    });
    std::vector<std::uint8_t> all;
    for (const char* text : {R"({"id":1})", "", R"({"id":3})"}) {
        auto one = message(text);
        all.insert(all.end(), one.begin(), one.end());
    }
    auto partial = message(R"({"id":4})");
    all.insert(all.end(), partial.begin(), partial.begin() + 6);
    send_all(pair.page.get(), all);
    EXPECT_EQ(received.at(2), R"({"id":3})");
    send_all(pair.page.get(), {partial.begin() + 6, partial.end()});
    EXPECT_EQ(received.at(3), R"({"id":4})");
    EXPECT_EQ(received.at(1), "");
}

// Everything `fd` receives until `size` bytes have come (or five seconds pass first).
std::vector<std::uint8_t> receive(int fd, std::size_t size) {
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::vector<std::uint8_t> received(size);
    std::size_t got = 0;
    while (got < size) {
        auto n = ::recv(fd, received.data() + got, size - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    received.resize(got);
    return received;
}

// Frames pushed faster than the page reads, some larger than the socket takes at once: the
// outbox writes the first ones itself and hands the rest to its writer, and the page must
// still get every byte in order.
TEST(OutboxTest, FramesReachAPageThatReadsLateWholeAndInOrder) {
    Pair pair;
    int small = 16 * 1024;
    ::setsockopt(pair.shell.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(pair.page.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    Outbox outbox;
    outbox.attach(std::move(pair.shell));
    std::vector<std::uint8_t> expected;
    for (std::uint32_t i = 0; i < 48; ++i) {
        std::vector<std::uint8_t> body((i % 3 == 0 ? 40000 : 700) + i,
                                       static_cast<std::uint8_t>(i));
        auto frame = kestrovan::platform::encode_frame(kestrovan::platform::FrameKind::channel_data,
                                                       i, {}, body);
        expected.insert(expected.end(), frame.begin(), frame.end());
        ASSERT_TRUE(outbox.push(outbox.page(), std::move(frame)));
    }
    auto received = receive(pair.page.get(), expected.size());
    ASSERT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
}

// A deferred answer leaves with the frame that follows it, in order, and on its own when
// nothing follows.
TEST(OutboxTest, ADeferredFrameLeavesWithTheNextOrAlone) {
    using kestrovan::platform::encode_frame;
    using kestrovan::platform::FrameKind;
    Pair pair;
    Outbox outbox;
    outbox.attach(std::move(pair.shell));
    auto bytes = [](const std::string& text) {
        return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                             text.size());
    };
    auto answer = encode_frame(FrameKind::reply, 7, bytes(R"({"ok":true,"value":null})"));
    auto output = encode_frame(FrameKind::channel_data, 3, bytes("12345678output"));
    std::vector<std::uint8_t> expected = answer;
    expected.insert(expected.end(), output.begin(), output.end());
    ASSERT_TRUE(outbox.push_deferred(outbox.page(), answer));
    ASSERT_TRUE(outbox.push(outbox.page(), output));
    EXPECT_TRUE(receive(pair.page.get(), expected.size()) == expected);

    ASSERT_TRUE(outbox.push_deferred(outbox.page(), answer));
    EXPECT_TRUE(receive(pair.page.get(), answer.size()) == answer);
    // As output flows: the writer still waits out an earlier deferral when the next answer
    // comes, or rests; either way an answer that nothing follows leaves.
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(outbox.push_deferred(outbox.page(), answer));
        if (round % 4 != 3) {
            ASSERT_TRUE(outbox.push(outbox.page(), output));
            EXPECT_TRUE(receive(pair.page.get(), expected.size()) == expected);
        } else {
            EXPECT_TRUE(receive(pair.page.get(), answer.size()) == answer);
        }
    }
    EXPECT_FALSE(outbox.push_deferred(outbox.page() + 1, answer));
}

TEST(StreamReaderTest, StopsAtAMessageOverItsLimit) {
    Pair pair;
    Inbox<std::string> received;
    StreamReader reader(std::move(pair.shell), 8, [&](std::vector<std::uint8_t> bytes) {
        received.put(std::string(bytes.begin(), bytes.end()));
    });
    send_all(pair.page.get(), message("12345678"));
    send_all(pair.page.get(), message("123456789"));
    EXPECT_EQ(received.at(0), "12345678");
    EXPECT_TRUE(closed_by_peer(pair.page.get()));
    EXPECT_EQ(received.size(), 1u);
}

TEST(StreamReaderTest, EndingItUnblocksAWaitingReadAndTellsThePage) {
    Pair pair;
    {
        // Ending the reader must not wait for the page to send or close anything.
        StreamReader reader(std::move(pair.shell), 64, [](std::vector<std::uint8_t>) {});
    }
    EXPECT_TRUE(closed_by_peer(pair.page.get()));
}

}  // namespace

// Calls on the page's stream are read within the readers' depth limit and never past a NUL.
TEST(StreamCalls, OnlyCallsTheReaderTakesWholeReachACommand) {
    using namespace kestrovan::platform;
    auto outbox = std::make_shared<Outbox>();
    std::vector<std::string> taken;
    Hooks hooks;
    hooks.permitted = [](const std::string&) { return true; };
    hooks.stream_commands = [&](Call& call) {
        taken.push_back(call.name);
        call.responder.resolve(nullptr);
        return true;
    };
    auto send = [&](const std::string& text) {
        handle_stream_call("main", outbox, outbox->begin_page(), {text.begin(), text.end()}, hooks);
    };
    auto nested = [](std::size_t levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    // The call and its arguments are two levels of their own.
    send(R"({"id":1,"cmd":"at_limit","args":{"a":)" + nested(126) + "}}");
    send(R"({"id":2,"cmd":"past_limit","args":{"a":)" + nested(127) + "}}");
    send("{\"id\":3,\"cmd\":\"before_nul\",\"args\":{}}\0{\"more\":1}"s);
    EXPECT_EQ(taken, std::vector<std::string>{"at_limit"});
}
