/*
 * Drives WireGuard engines entirely in memory: the bytes one engine returns are passed straight to
 * the other, with no sockets or threads. Time is an argument of the engine calls, so a test
 * reaches a timeout by advancing `now` and calling update_timers, without sleeping. Message types
 * are recognised by length: 148 bytes is a handshake initiation, 92 a response, 64 a cookie reply
 * and 32 an empty data message. The order of calls matters, because the responder may not send
 * data until it has received some from the initiator. The hash, the timestamp label and the replay
 * window are also tested on their own.
 */
#include <gtest/gtest.h>

#include <kestrovan/wireguard/engine.hpp>

#include <cstring>
#include <vector>

#include "crypto.hpp"
#include "engine/keypair.hpp"

namespace engine_test {

namespace {

using namespace std::chrono_literals;
using kestrovan_wireguard::PublicKey;
using kestrovan_wireguard::SecretKey;
using kestrovan_wireguard::engine::Clock;
using kestrovan_wireguard::engine::Engine;
using kestrovan_wireguard::engine::Kind;
using kestrovan_wireguard::engine::Output;
using kestrovan_wireguard::engine::Settings;
namespace crypto = kestrovan_wireguard::crypto;

using Bytes = std::vector<std::uint8_t>;

// A minimal IPv4 packet of `size` bytes (the engine reads only version and length).
Bytes ipv4(std::size_t size, std::uint8_t fill) {
    // The header is written over the fill, so `size` must be at least 4. The length is big-endian:
    // 84 gives bytes 0x00 and 0x54. Offsets other than 0, 2 and 3 keep `fill`, which lets a test
    // recognise its packet later.
    Bytes packet(size, fill);
    packet[0] = 0x45;
    packet[2] = static_cast<std::uint8_t>(size >> 8);
    packet[3] = static_cast<std::uint8_t>(size);
    return packet;
}

// A fresh key pair per object, so two sides never match unless a test deliberately passes the same
// one twice.
struct Side {
    SecretKey secret;
    PublicKey public_key{};
    Side() { crypto::generate(secret, public_key); }
};

// The defaults leave out the preshared key and set the persistent keepalive to 0; a test names
// them only when they are its subject.
Settings settings(const Side& own, const Side& peer, std::uint16_t keepalive = 0,
                  std::optional<SecretKey> psk = std::nullopt) {
    Settings out;
    out.private_key = own.secret;
    out.peer = peer.public_key;
    out.preshared = psk;
    out.keepalive = keepalive;
    return out;
}

// Detaches a message from the output buffer. The tests hand the same buffer to call after call, so
// bytes needed later must be copied before the next engine call writes there.
Bytes copy(const Output& output) {
    return {output.bytes.begin(), output.bytes.end()};
}

// Two engines wired to each other under a simulated clock.
struct Pair : testing::Test {
    // Declaration order matters: members are initialised from top to bottom, and make() reads the
    // keys and hands out a closure over `now`, so these must stand before the engines.
    Side alice_keys, bob_keys;
    Clock::time_point now = Clock::time_point{} + 1000h;
    Engine alice = make(alice_keys, bob_keys);
    Engine bob = make(bob_keys, alice_keys);

    // Handshake timestamps follow the simulated clock.
    Engine make(const Side& own, const Side& peer) {
        // The closure captures `this` and reads `now` at the time of the call, so advancing `now`
        // also moves the wall clock of engines already built. Such an engine must not be used
        // after the fixture is gone.
        Settings given = settings(own, peer);
        given.wall = [this] {
            return std::chrono::system_clock::time_point{} +
                   std::chrono::duration_cast<std::chrono::system_clock::duration>(
                       now.time_since_epoch());
        };
        return *Engine::create(std::move(given));
    }
    Bytes buffer = Bytes(65536);

    // Passes no source address. Tests in which the address matters, such as those about cookies,
    // call decapsulate directly.
    Output in(Engine& engine, const Bytes& datagram) {
        return engine.decapsulate(datagram, std::nullopt, now, buffer);
    }
    Output out(Engine& engine, const Bytes& packet) {
        return engine.encapsulate(packet, now, buffer);
    }
    // An empty datagram carries nothing to decrypt and only asks for output that is still waiting.
    // One call returns one message, so callers repeat it until the kind is no longer network.
    Output queued(Engine& engine) { return engine.decapsulate({}, std::nullopt, now, buffer); }

    // Alice initiates with a first packet; returns the data message carrying it.
    Bytes handshake(const Bytes& first) {
        // Without a session the packet cannot be encrypted yet, so the engine keeps it and returns
        // an initiation instead. Once the response arrives, the same call that completes the
        // handshake returns the kept packet as data. Bob's session remains unconfirmed until the
        // caller delivers that message. The checks are EXPECT because ASSERT cannot be used in a
        // function that returns a value.
        const Output initiation = out(alice, first);
        EXPECT_EQ(initiation.kind, Kind::network);
        EXPECT_EQ(initiation.bytes.size(), 148u);
        const Output response = in(bob, copy(initiation));
        EXPECT_EQ(response.kind, Kind::network);
        EXPECT_EQ(response.bytes.size(), 92u);
        const Output data = in(alice, copy(response));
        EXPECT_EQ(data.kind, Kind::network);
        return copy(data);
    }
};

TEST(Crypto, KnownAnswers) {
    const std::string abc = "abc";
    // The hash takes a list of pieces; here the single piece is the three bytes of "abc", without
    // the terminating zero of the string.
    const auto digest =
        crypto::hash({{reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()}});
    const std::uint8_t expected[] = {0x50, 0x8c, 0x5e, 0x8c, 0x32, 0x7c, 0x14, 0xe2,
                                     0xe1, 0xa7, 0x2b, 0xa3, 0x4e, 0xeb, 0x45, 0x2f,
                                     0x37, 0x45, 0x8b, 0x20, 0x9e, 0xd6, 0x3a, 0x29,
                                     0x4d, 0x99, 0x9b, 0x4c, 0x86, 0x67, 0x59, 0x82};
    EXPECT_EQ(0, std::memcmp(digest.data(), expected, 32));
    // A TAI64N label is eight big-endian bytes of seconds, offset by 2^62, followed by four bytes
    // of nanoseconds. One second after the epoch plus the 10 s offset of TAI gives 11, the 0x0b in
    // the eighth byte, and the nanoseconds are zero.
    const auto stamp = crypto::tai64n(std::chrono::system_clock::time_point{} + 1s);
    const std::uint8_t label[] = {0x40, 0, 0, 0, 0, 0, 0, 0x0b, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(stamp.data(), label, 12));
}

TEST_F(Pair, HandshakeCarriesPacketsBothWays) {
    const Bytes ping = ipv4(84, 0xAB);
    const Bytes data = handshake(ping);
    // 16 bytes of header, the 84-byte packet padded to 96, and a 16-byte authentication tag: 128
    // in all.
    EXPECT_EQ(data.size(), 16u + 96 + 16);  // padded to 16 bytes

    const Output delivered = in(bob, data);
    ASSERT_EQ(delivered.kind, Kind::tunnel_v4);
    // Equality also proves that the 12 bytes of padding were cut off again, using the length field
    // of the IPv4 header.
    EXPECT_EQ(copy(delivered), ping);

    const Bytes pong = ipv4(60, 0xCD);
    // Bob may answer with data at once, because receiving Alice's message has just confirmed his
    // session.
    const Output reply = out(bob, pong);
    ASSERT_EQ(reply.kind, Kind::network);
    const Output back = in(alice, copy(reply));
    ASSERT_EQ(back.kind, Kind::tunnel_v4);
    EXPECT_EQ(copy(back), pong);
    EXPECT_TRUE(alice.stats().session);
    EXPECT_TRUE(bob.stats().session);
}

TEST_F(Pair, ResponderWaitsForConfirmationBeforeSending) {
    const Output initiation = out(alice, ipv4(40, 1));
    in(bob, copy(initiation));  // the response is lost
    // Bob holds only an unconfirmed session: his packet waits behind his own handshake.
    const Output attempt = out(bob, ipv4(40, 2));
    ASSERT_EQ(attempt.kind, Kind::network);
    // 148 bytes means an initiation; his 40-byte packet sent as data would have made 80.
    EXPECT_EQ(attempt.bytes.size(), 148u);
}

TEST_F(Pair, KeepaliveConfirmsSessionWhenNothingIsStaged) {
    // No packet is waiting here, so after the response Alice has nothing of her own to send that
    // would confirm the session to Bob.
    const Output initiation = alice.format_handshake_initiation(now, buffer);
    ASSERT_EQ(initiation.kind, Kind::network);
    const Output response = in(bob, copy(initiation));
    const Output keepalive = in(alice, copy(response));
    ASSERT_EQ(keepalive.kind, Kind::network);
    // An empty payload leaves only the 16-byte header and the 16-byte tag.
    EXPECT_EQ(keepalive.bytes.size(), 32u);
    // A keepalive is accepted but holds no packet for the tunnel, hence done rather than
    // tunnel_v4.
    EXPECT_EQ(in(bob, copy(keepalive)).kind, Kind::done);
    // 20 bytes are padded to 32, and header and tag add 32 more. An initiation would have been 148
    // bytes.
    EXPECT_EQ(out(bob, ipv4(20, 0)).bytes.size(), 64u);  // now bob sends data directly
}

TEST_F(Pair, StagedPacketsAreHandedOutInOrderAfterHandshake) {
    const Output initiation = out(alice, ipv4(40, 1));
    EXPECT_EQ(out(alice, ipv4(40, 2)).kind, Kind::done);  // handshake already under way
    EXPECT_EQ(out(alice, ipv4(40, 3)).kind, Kind::done);
    const Output response = in(bob, copy(initiation));
    // The first kept packet comes out of the call that takes in the response; the other two have
    // to be fetched through queued().
    std::vector<Bytes> datagrams{copy(in(alice, copy(response)))};
    for (Output more = queued(alice); more.kind == Kind::network; more = queued(alice)) {
        datagrams.push_back(copy(more));
    }
    ASSERT_EQ(datagrams.size(), 3u);
    for (std::uint8_t i = 0; i < 3; ++i) {
        const Output delivered = in(bob, datagrams[i]);
        ASSERT_EQ(delivered.kind, Kind::tunnel_v4);
        // Offset 10 still holds the fill value, which was 1, 2 and 3 in sending order, so this
        // checks the order as well as the arrival.
        EXPECT_EQ(delivered.bytes[10], i + 1);
    }
}

TEST_F(Pair, ReplayedAndTamperedDataIsRefused) {
    const Bytes data = handshake(ipv4(40, 7));
    EXPECT_EQ(in(bob, data).kind, Kind::tunnel_v4);
    // The bytes are authentic both times, so only the record of counters already received can
    // refuse the second copy.
    EXPECT_EQ(in(bob, data).kind, Kind::error);
    Bytes tampered = copy(out(alice, ipv4(40, 8)));
    // Offset 20 lies beyond the 16-byte header, in the encrypted part, so the authentication tag
    // no longer fits.
    tampered[20] ^= 1;
    EXPECT_EQ(in(bob, tampered).kind, Kind::error);
    // The refused counter was not consumed: the genuine message still arrives.
    tampered[20] ^= 1;
    EXPECT_EQ(in(bob, tampered).kind, Kind::tunnel_v4);
}

TEST_F(Pair, OutOfOrderDeliveryWithinTheWindowIsAccepted) {
    const Bytes first = handshake(ipv4(40, 0));
    std::vector<Bytes> later;
    for (int i = 0; i < 5; ++i) later.push_back(copy(out(alice, ipv4(40, 1))));
    // The newest message arrives first and moves the window forward; the four older ones must then
    // still be accepted, each once.
    for (int i = 4; i >= 0; --i) EXPECT_EQ(in(bob, later[i]).kind, Kind::tunnel_v4) << i;
    // The message from the handshake has the lowest counter of the six and arrives last.
    EXPECT_EQ(in(bob, first).kind, Kind::tunnel_v4);
}

TEST_F(Pair, GarbageIsDroppedWithoutHarm) {
    const Bytes data = handshake(ipv4(40, 9));
    Bytes random(200);
    crypto::random(random);
    // The cases are an empty and a truncated datagram, random bytes, an all-zero message, bodies
    // of the right length for types 1, 2 and 3 with nothing valid inside, a type 4 message one
    // byte below the 32-byte minimum, and a genuine message with a reserved byte set.
    const std::vector<Bytes> garbage = {
        {},
        {1, 0},
        random,
        Bytes(148, 0),
        [] {
            Bytes b(148, 0);
            b[0] = 1;
            return b;
        }(),
        [] {
            Bytes b(92, 0);
            b[0] = 2;
            return b;
        }(),
        [] {
            Bytes b(64, 0);
            b[0] = 3;
            return b;
        }(),
        [] {
            Bytes b(31, 0);
            b[0] = 4;
            return b;
        }(),
        [&] {
            Bytes b = data;
            b[1] = 1;  // reserved bytes must be zero
            return b;
        }(),
    };
    for (const auto& datagram : garbage) {
        const Output result = in(bob, datagram);
        // Both kinds are allowed because the empty datagram is the same call as queued(), which
        // may simply have nothing to report.
        EXPECT_TRUE(result.kind == Kind::error || result.kind == Kind::done);
    }
    // The genuine message must still get through, so neither the garbage nor its own altered copy
    // may have used up its counter or disturbed the session.
    EXPECT_EQ(in(bob, data).kind, Kind::tunnel_v4);
}

TEST_F(Pair, EverySingleBitFlipIsRefused) {
    const Output initiation = alice.format_handshake_initiation(now, buffer);
    const Bytes first = copy(initiation);
    // mac2 is not checked unless under load, so its bits are left alone.
    for (std::size_t bit = 0; bit < (first.size() - 16) * 8; ++bit) {
        Bytes flipped = first;
        flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        ASSERT_NE(in(bob, flipped).kind, Kind::network) << "initiation bit " << bit;
    }
    // The untouched initiation is accepted only now, after all the flipped ones, which shows that
    // they left no trace in Bob's handshake state.
    const Bytes response = copy(in(bob, first));
    ASSERT_EQ(response.size(), 92u);
    for (std::size_t bit = 0; bit < (response.size() - 16) * 8; ++bit) {
        Bytes flipped = response;
        flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        ASSERT_NE(in(alice, flipped).kind, Kind::network) << "response bit " << bit;
    }
    // Alice must likewise still be able to finish with the genuine response after 76 * 8 = 608
    // altered ones.
    const Bytes keepalive = copy(in(alice, response));
    ASSERT_EQ(in(bob, keepalive).kind, Kind::done);
    const Bytes data = copy(out(alice, ipv4(40, 3)));
    // No field is left out here: every bit of header, ciphertext and tag must matter. The 40-byte
    // packet makes 16 + 48 + 16 = 80 bytes, so 640 flips.
    for (std::size_t bit = 0; bit < data.size() * 8; ++bit) {
        Bytes flipped = data;
        flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        ASSERT_EQ(in(bob, flipped).kind, Kind::error) << "data bit " << bit;
    }
    EXPECT_EQ(in(bob, data).kind, Kind::tunnel_v4);
}

TEST_F(Pair, InvalidInnerPacketIsRefused) {
    // The returned data message is not delivered; Alice can send without that, which is all the
    // cases below need.
    handshake(ipv4(40, 0));
    Bytes bad = ipv4(40, 0);
    // 60 also exceeds the 48 bytes left after padding. A false length between 41 and 48 would stay
    // within the decrypted bytes and would not test the same thing.
    bad[3] = 60;  // claims more bytes than it has
    EXPECT_EQ(in(bob, copy(out(alice, bad))).kind, Kind::error);
    Bytes v5 = ipv4(40, 0);
    // The high half of the first byte is the IP version, here 5, which is neither 4 nor 6.
    v5[0] = 0x55;
    EXPECT_EQ(in(bob, copy(out(alice, v5))).kind, Kind::error);
}

TEST(EngineKeys, WrongPeerOrPresharedKeyFailsTheHandshake) {
    Side a, b, stranger;
    Bytes buffer(65536);
    const auto now = Clock::now();
    {
        Engine alice = *Engine::create(settings(a, b));
        // Bob is set up for a different peer, so he refuses the initiation itself and no response
        // is produced.
        Engine bob = *Engine::create(settings(b, stranger));
        const Output initiation = alice.format_handshake_initiation(now, buffer);
        EXPECT_EQ(bob.decapsulate(copy(initiation), std::nullopt, now, buffer).kind, Kind::error);
    }
    {
        SecretKey psk;
        crypto::random({psk.data(), 32});
        Engine alice = *Engine::create(settings(a, b, 0, psk));
        // Only Alice has the preshared key. It enters the key derivation with the response, so Bob
        // still answers the initiation normally, and the mismatch first shows when Alice reads his
        // response.
        Engine bob = *Engine::create(settings(b, a));
        const Output initiation = alice.format_handshake_initiation(now, buffer);
        const Output response = bob.decapsulate(copy(initiation), std::nullopt, now, buffer);
        ASSERT_EQ(response.kind, Kind::network);
        EXPECT_EQ(alice.decapsulate(copy(response), std::nullopt, now, buffer).kind, Kind::error);
        EXPECT_FALSE(alice.stats().session);
    }
    {
        SecretKey psk;
        crypto::random({psk.data(), 32});
        // The counterpart of the case before: with the same key on both sides the handshake
        // completes, so the failure above came from the preshared key.
        Engine alice = *Engine::create(settings(a, b, 0, psk));
        Engine bob = *Engine::create(settings(b, a, 0, psk));
        const Output initiation = alice.format_handshake_initiation(now, buffer);
        const Output response = bob.decapsulate(copy(initiation), std::nullopt, now, buffer);
        EXPECT_EQ(alice.decapsulate(copy(response), std::nullopt, now, buffer).kind, Kind::network);
        EXPECT_TRUE(alice.stats().session);
    }
}

TEST_F(Pair, ReplayedInitiationIsRefused) {
    const Output initiation = alice.format_handshake_initiation(now, buffer);
    const Bytes copy_of = copy(initiation);
    EXPECT_EQ(in(bob, copy_of).kind, Kind::network);
    // The engine clock moves on but the copied message keeps its old timestamp, which is not newer
    // than the one Bob has already accepted.
    now += 1s;
    EXPECT_EQ(in(bob, copy_of).kind, Kind::error);
}

TEST_F(Pair, CookieReplyUnderLoadThenHandshakeWithMac2) {
    // Under load Bob answers an initiation lacking a valid mac2 with a 64-byte cookie reply
    // instead of a 92-byte response.
    bob.set_under_load(true);
    // The cookie is tied to the sender's address, so this test has to supply one and repeat it for
    // the retry.
    const auto source = kestrovan_wireguard::config::Address::parse("10.9.0.1");
    const Output initiation = alice.format_handshake_initiation(now, buffer);
    const Output cookie = bob.decapsulate(copy(initiation), source, now, buffer);
    ASSERT_EQ(cookie.kind, Kind::network);
    ASSERT_EQ(cookie.bytes.size(), 64u);
    // Alice only stores the cookie. She does not retry immediately, so there is nothing to send.
    EXPECT_EQ(in(alice, copy(cookie)).kind, Kind::done);
    EXPECT_FALSE(bob.stats().session);

    // Retries come every 5 s plus a little jitter, so 6 s is past the deadline.
    now += 6s;  // the retransmission now carries mac2
    const Output retry = alice.update_timers(now, buffer);
    ASSERT_EQ(retry.kind, Kind::network);
    ASSERT_EQ(retry.bytes.size(), 148u);
    const Output response = bob.decapsulate(copy(retry), source, now, buffer);
    ASSERT_EQ(response.kind, Kind::network);
    ASSERT_EQ(response.bytes.size(), 92u);
    // A cookie bound to another address does not pass.
    now += 6s;
    // Alice never received the response above, so her handshake is still under way; the last
    // argument makes her produce a new initiation anyway.
    const Output again = alice.format_handshake_initiation(now, buffer, true);
    const auto elsewhere = kestrovan_wireguard::config::Address::parse("10.9.0.2");
    EXPECT_EQ(bob.decapsulate(copy(again), elsewhere, now, buffer).bytes.size(), 64u);
}

TEST_F(Pair, CookieReplyForSomeoneElsesMessageIsRefused) {
    bob.set_under_load(true);
    // The output is dropped on purpose. Alice only needs an initiation outstanding, so that a
    // cookie reply could concern her at all.
    alice.format_handshake_initiation(now, buffer);
    Side other;
    Engine mallory = *Engine::create(settings(other, bob_keys));
    const Output foreign = mallory.format_handshake_initiation(now, buffer);
    const Output cookie = bob.decapsulate(copy(foreign), std::nullopt, now, buffer);
    ASSERT_EQ(cookie.bytes.size(), 64u);
    // A cookie reply is encrypted with the mac1 of the message it answers as additional data. This
    // one answers the other engine's initiation and cannot be opened against Alice's.
    EXPECT_EQ(in(alice, copy(cookie)).kind, Kind::error);
}

TEST_F(Pair, HandshakeRetriesThenGivesUp) {
    ASSERT_EQ(out(alice, ipv4(40, 1)).kind, Kind::network);
    // Starts at one because the call above has already produced the first initiation; the loop
    // counts the retries.
    int initiations = 1;
    // 2000 steps of 100 ms cover 200 s, well past the 90 s limit, so attempts that failed to stop
    // would raise the count.
    for (int step = 0; step < 2000; ++step) {
        now += 100ms;
        if (alice.update_timers(now, buffer).bytes.size() == 148) ++initiations;
    }
    EXPECT_EQ(initiations, 18);  // one every 5 s (plus jitter) for 90 s
    EXPECT_FALSE(alice.stats().session);
    // New traffic starts a fresh round of attempts.
    EXPECT_EQ(out(alice, ipv4(40, 2)).bytes.size(), 148u);
}

TEST_F(Pair, KeepaliveAfterReceivingWithoutSending) {
    // Bob has now received data and sent none in return, the state in which a keepalive becomes
    // due after 10 s. The two steps below check at 9 s and at 10.1 s.
    in(bob, handshake(ipv4(40, 0)));
    now += 9s;
    EXPECT_EQ(bob.update_timers(now, buffer).kind, Kind::done);
    now += 1100ms;
    const Output keepalive = bob.update_timers(now, buffer);
    ASSERT_EQ(keepalive.kind, Kind::network);
    EXPECT_EQ(keepalive.bytes.size(), 32u);
    EXPECT_EQ(in(alice, copy(keepalive)).kind, Kind::done);
}

TEST_F(Pair, NewHandshakeWhenSentDataGetsNoAnswer) {
    in(bob, handshake(ipv4(40, 0)));
    now += 1s;
    out(alice, ipv4(40, 1));  // bob never answers
    // The handshake's data message is now 15 s old and the second packet 14 s. After the next step
    // these are 15.4 s and 14.4 s, and the new handshake has to begin.
    now += 14s;
    EXPECT_EQ(alice.update_timers(now, buffer).kind, Kind::done);
    now += 400ms;
    EXPECT_EQ(alice.update_timers(now, buffer).bytes.size(), 148u);
}

TEST_F(Pair, RekeyAfterTime) {
    in(bob, handshake(ipv4(40, 0)));
    // One second past the 120 s after which the initiator renews a session, but still within the
    // 180 s for which it may be used.
    now += 121s;
    const Output data = out(alice, ipv4(40, 1));
    EXPECT_EQ(data.bytes.size(), 80u);  // still sent with the old session
    // A call returns one message, so the initiation that became due with the send has to be
    // fetched separately.
    const Output initiation = queued(alice);
    EXPECT_EQ(initiation.bytes.size(), 148u);  // and a new handshake begins
    EXPECT_EQ(in(bob, copy(initiation)).kind, Kind::network);
}

TEST_F(Pair, RejectAfterTime) {
    in(bob, handshake(ipv4(40, 0)));
    // One second past the 180 s limit. As data the packet would have made 80 bytes; 148 shows that
    // a handshake has to come first.
    now += 181s;
    const Output late = out(alice, ipv4(40, 2));
    EXPECT_EQ(late.bytes.size(), 148u);  // the old session may no longer send: staged
}

TEST_F(Pair, SessionsAreErasedAfterThreeRejectTimes) {
    in(bob, handshake(ipv4(40, 0)));
    ASSERT_TRUE(alice.stats().session);
    // Three times 180 s is 540 s, so the last step lands just beyond it. Alice's outputs are
    // dropped, so no renewed session can take the old one's place. Erasure is checked through
    // update_timers, without any traffic.
    for (int second = 0; second < 541; ++second) {
        now += 1s;
        alice.update_timers(now, buffer);
    }
    EXPECT_FALSE(alice.stats().session);
}

TEST(EngineTimers, PersistentKeepalive) {
    Side a, b;
    // Only Alice has the 25 s interval. She is checked at 24 s, when nothing is due, and at 25.1
    // s.
    Engine alice = *Engine::create(settings(a, b, 25));
    Engine bob = *Engine::create(settings(b, a));
    Bytes buffer(65536);
    auto now = Clock::now();
    const Output initiation = alice.format_handshake_initiation(now, buffer);
    const Output response = bob.decapsulate(copy(initiation), std::nullopt, now, buffer);
    // The inner call yields the keepalive that completes the handshake on Alice's side, and
    // passing it on confirms the session to Bob.
    bob.decapsulate(copy(alice.decapsulate(copy(response), std::nullopt, now, buffer)),
                    std::nullopt, now, buffer);
    now += 24s;
    EXPECT_EQ(alice.update_timers(now, buffer).kind, Kind::done);
    now += 1100ms;
    const Output keepalive = alice.update_timers(now, buffer);
    EXPECT_EQ(keepalive.bytes.size(), 32u);
}

TEST_F(Pair, FormatInitiationWaitsForHandshakeUnderWay) {
    // The three calls happen at the same instant: the first starts a handshake, the second finds
    // it under way and does nothing, and the third is told to send regardless.
    EXPECT_EQ(alice.format_handshake_initiation(now, buffer).bytes.size(), 148u);
    EXPECT_EQ(alice.format_handshake_initiation(now, buffer).kind, Kind::done);
    EXPECT_EQ(alice.format_handshake_initiation(now, buffer, true).bytes.size(), 148u);
}

TEST_F(Pair, PeerRestartIsHealedByItsNewHandshake) {
    in(bob, handshake(ipv4(40, 0)));
    // Same keys as Bob but a new engine, so it knows nothing of the session Alice still holds.
    Engine reborn = make(bob_keys, alice_keys);
    now += 1s;
    // Alice's packets reach a peer that has forgotten the session...
    EXPECT_EQ(in(reborn, copy(out(alice, ipv4(40, 1)))).kind, Kind::error);
    // ...which answers with a handshake of its own that replaces alice's session.
    const Output initiation = out(reborn, ipv4(40, 2));
    ASSERT_EQ(initiation.bytes.size(), 148u);
    const Output response = in(alice, copy(initiation));
    ASSERT_EQ(response.bytes.size(), 92u);
    // The response releases the packet kept in the restarted engine. Delivering it to Alice
    // confirms the new session, and only then may she use it to send.
    const Output staged = in(reborn, copy(response));
    ASSERT_EQ(staged.kind, Kind::network);
    const Output delivered = in(alice, copy(staged));
    ASSERT_EQ(delivered.kind, Kind::tunnel_v4);
    // The same direction that failed above now works, so Alice has switched to the new session.
    EXPECT_EQ(in(reborn, copy(out(alice, ipv4(40, 3)))).kind, Kind::tunnel_v4);
}

TEST(ReplayWindow, SlidesAndRefusesOldOrRepeated) {
    // accept() both checks a counter and records it, so the order of the calls below is part of
    // the test.
    kestrovan_wireguard::engine::ReplayWindow window;
    const std::uint64_t limit = 1'000'000;
    EXPECT_TRUE(window.accept(0, limit));
    EXPECT_FALSE(window.accept(0, limit));
    EXPECT_TRUE(window.accept(5, limit));
    // Behind the highest counter, 5, but not seen before, so it is accepted.
    EXPECT_TRUE(window.accept(3, limit));
    EXPECT_TRUE(window.accept(20000, limit));
    EXPECT_FALSE(window.accept(5, limit));  // far behind now
    // The lower edge is inclusive: with 20000 as the highest counter, a distance of exactly
    // `window` passes and one more is refused.
    EXPECT_TRUE(window.accept(20000 - window.window, limit));
    EXPECT_FALSE(window.accept(20000 - window.window - 1, limit));
    EXPECT_TRUE(window.accept(19999, limit));
    EXPECT_FALSE(window.accept(19999, limit));
    // The limit is exclusive. This counter is new and ahead of the window, so only the limit can
    // refuse it.
    EXPECT_FALSE(window.accept(limit, limit));
}

}  // namespace

}  // namespace engine_test
