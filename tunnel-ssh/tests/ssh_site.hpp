// A server behind WireGuard for SSH tests: wireguard-go in a namespace made by the test, an
// OpenSSH sshd listening on the peer's tunnel address, and a session task of the SSH engine
// that reaches it through our own tunnel while a small terminal view records what it reports.
#pragma once

#include <kestrovan/ssh/terminal.hpp>
#include <kestrovan/ssh/testing/sshd_fixture.hpp>
#include <kestrovan/support/runtime.hpp>
#include <kestrovan/tunnel_ssh/opener.hpp>
#include <kestrovan/wireguard/config.hpp>
#include <kestrovan/wireguard/transport.hpp>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <sodium.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "peer_namespace.hpp"

namespace kestrovan_tunnel_ssh::testing {

using kestrovan_wireguard::PublicKey;
using kestrovan_wireguard::SecretKey;
using kestrovan_wireguard::testing_support::PeerNamespace;
using kestrovan_wireguard::testing_support::PeerOptions;

inline constexpr unsigned short kSshPort = 2222;
inline constexpr unsigned short kOurPort = 51821;

inline std::string key_text(const std::uint8_t* bytes) {
    char out[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(out, sizeof out, bytes, 32, sodium_base64_VARIANT_ORIGINAL);
    return out;
}

// One peer with its sshd, and the client identity our tunnel uses for it.
class Site {
  public:
    explicit Site(int index = 0) : net(index) {
        SecretKey secret;
        randombytes_buf(secret.data(), 32);
        crypto_scalarmult_curve25519_base(our_public.data(), secret.data());
        private_text = key_text(secret.data());
    }

    // Why the machine cannot run these tests, or nothing.
    static std::optional<std::string> unavailable() {
        if (auto why = PeerNamespace::unavailable()) return why;
        return kestrovan_ssh::testing::Sshd::skip_reason();
    }

    // Namespaces (beside `first` when given), wireguard-go, then sshd on the tunnel address.
    bool start(std::string& why, const Site* first = nullptr, bool peer_knows_us = false) {
        if (first ? !net.create_beside(first->net, why) : !net.create(why)) return false;
        if (!start_peer(why, peer_knows_us)) return false;
        kestrovan_ssh::testing::SshdConfig config;
        config.extra_lines = {std::string("ListenAddress ") + PeerNamespace::peer_tunnel + ":" +
                              std::to_string(kSshPort)};
        net.inside_peer([&] { sshd.emplace(config); });
        if (!sshd || !sshd->running()) {
            why = sshd ? sshd->error() : "sshd not started";
            return false;
        }
        return true;
    }

    bool start_peer(std::string& why, bool peer_knows_us) {
        PeerOptions options;
        options.our_public = our_public;
        if (peer_knows_us) {
            options.our_endpoint = net.our_underlay_address() + ":" + std::to_string(kOurPort);
        }
        return net.start_peer(options, why);
    }

    kestrovan_wireguard::config::Config config(bool fixed_port = false) const {
        std::string text =
            "[Interface]\nPrivateKey = " + private_text + "\nAddress = 10.200.2.1/32\n";
        if (fixed_port) text += "ListenPort = " + std::to_string(kOurPort) + "\n";
        text += "[Peer]\nPublicKey = " + key_text(net.peer_public().data()) +
                "\nAllowedIPs = 10.200.2.0/24\nEndpoint = " + net.peer_underlay_address() + ":" +
                std::to_string(PeerNamespace::peer_port) + "\n";
        return *kestrovan_wireguard::config::Config::parse(text);
    }

    kestrovan_ssh::ConnectOptions options(const std::string& profile_id,
                                          const std::filesystem::path& folder,
                                          bool fixed_port = false) const {
        kestrovan_ssh::ConnectOptions made;
        made.host = PeerNamespace::peer_tunnel;
        made.port = kSshPort;
        made.username = kestrovan_ssh::testing::kTestUser;
        made.authentication.form = kestrovan_ssh::Authentication::Password{
            kestrovan::support::SecretString(std::string(kestrovan_ssh::testing::kTestPassword))};
        made.known_hosts = folder / ("known-hosts-wireguard-" + profile_id + ".json");
        made.opener = kestrovan_tunnel_ssh::opener(
            profile_id,
            std::make_shared<const kestrovan_wireguard::config::Config>(config(fixed_port)));
        return made;
    }

    // Waits until no tunnel of this identity runs any more: the runtime may only stop once
    // the ended sessions have let their tunnels go (asio's channels do not survive the
    // destruction of an io_context whose tasks still wait on them).
    bool settle(kestrovan::support::Runtime& runtime) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            auto probe = [this]() -> asio::awaitable<bool> {
                auto getting = kestrovan_wireguard::shared("settle-probe", config());
                auto built = co_await std::move(getting);
                co_return built.has_value();
            };
            auto done = asio::co_spawn(runtime.executor(), probe(), asio::use_future);
            if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return false;
            if (done.get()) {
                // The probe's own worker ends once its last reference has gone.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    PeerNamespace net;
    std::optional<kestrovan_ssh::testing::Sshd> sshd;
    PublicKey our_public{};
    std::string private_text;
};

// One session task with a terminal view that trusts the host key and acknowledges output.
class TunnelSession {
  public:
    TunnelSession(kestrovan::support::Runtime& runtime, kestrovan_ssh::ConnectOptions options)
        : queues_(std::make_shared<kestrovan_ssh::SessionQueues>(
              kestrovan_ssh::make_session_queues(runtime.executor()))),
          state_(std::make_shared<State>()) {
        runtime.spawn(view(queues_, state_));
        runtime.spawn(kestrovan_ssh::run(std::move(options), std::move(queues_->session)));
    }
    ~TunnelSession() {
        queues_->registry.cancel.cancel();
        if (!runtime_gone_) wait([this] { return state_->finished; }, std::chrono::seconds(10));
    }
    TunnelSession(const TunnelSession&) = delete;
    TunnelSession& operator=(const TunnelSession&) = delete;

    // Output does not wake the waiter (a wake-up per chunk would slow the view down), so the
    // condition is also looked at every few milliseconds.
    bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::unique_lock lock(state_->mutex);
        while (!done()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= end) return false;
            state_->changed.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                                               end - now, std::chrono::milliseconds(10)));
        }
        return true;
    }
    // The answer is taken inside the wait, under the lock the view writes under.
    bool wait_connected(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        bool connected = false;
        wait([&] { return (connected = state_->connected) || state_->finished; }, limit);
        return connected;
    }
    bool wait_output(const std::string& text,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        bool seen = false;
        wait(
            [&] {
                return (seen = state_->output.find(text) != std::string::npos) || state_->finished;
            },
            limit);
        return seen;
    }
    bool wait_finished(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        return wait([this] { return state_->finished; }, limit);
    }
    bool type(const std::string& text) {
        kestrovan_ssh::Control input =
            kestrovan_ssh::control::Input{std::vector<std::uint8_t>(text.begin(), text.end())};
        return queues_->registry.control.try_send(std::move(input)) ==
               kestrovan::support::queue::SendResult::sent;
    }
    std::vector<std::string> steps() {
        std::lock_guard lock(state_->mutex);
        return state_->steps;
    }
    std::string output() {
        std::lock_guard lock(state_->mutex);
        return state_->output;
    }
    std::string error() {
        std::lock_guard lock(state_->mutex);
        return state_->error;
    }
    // Output bytes seen so far (the benchmark counts them).
    std::size_t received() {
        std::lock_guard lock(state_->mutex);
        return state_->received;
    }
    // The runtime was shut down under the session: nothing will finish it any more.
    void runtime_gone() { runtime_gone_ = true; }
    // Keeps only the newest output (a few hundred bytes), so long transfers do not pile up.
    void keep_output(bool keep) {
        std::lock_guard lock(state_->mutex);
        state_->keep = keep;
    }

  private:
    bool runtime_gone_ = false;
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> steps;
        std::string output;
        std::string error;
        std::size_t received = 0;
        bool keep = true;
        bool connected = false;
        bool finished = false;
    };

    static std::string step_name(const kestrovan_ssh::Event& e) {
        if (auto* phase = std::get_if<kestrovan_ssh::event::Phase>(&e))
            return std::string(kestrovan_ssh::phase_text(phase->phase));
        auto json = kestrovan_ssh::to_json(e);
        auto text = json ? *json : std::string();
        auto start = text.find("\"type\":\"") + 8;
        return text.substr(start, text.find('"', start) - start);
    }

    static asio::awaitable<void> view(std::shared_ptr<kestrovan_ssh::SessionQueues> queues,
                                      std::shared_ptr<State> state) {
        for (;;) {
            auto receiving = queues->registry.events.receive();
            std::optional<kestrovan_ssh::Event> e = co_await std::move(receiving);
            if (!e) break;
            std::lock_guard lock(state->mutex);
            // Output is never turned into its JSON form here: that would cost more than the
            // transfer being measured.
            if (!std::holds_alternative<kestrovan_ssh::event::Data>(*e))
                state->steps.push_back(step_name(*e));
            if (std::holds_alternative<kestrovan_ssh::event::Connected>(*e))
                state->connected = true;
            if (std::holds_alternative<kestrovan_ssh::event::HostKey>(*e))
                (void)queues->registry.trust.try_send(kestrovan_ssh::TrustDecision::Trust);
            if (auto* failed = std::get_if<kestrovan_ssh::event::Error>(&*e))
                state->error = failed->message;
            if (auto* data = std::get_if<kestrovan_ssh::event::Data>(&*e)) {
                state->received += data->data.size();
                state->output.append(data->data.begin(), data->data.end());
                if (!state->keep && state->output.size() > 4096)
                    state->output.erase(0, state->output.size() - 256);
                (void)queues->registry.acks.try_send(data->sequence);
            }
            if (!std::holds_alternative<kestrovan_ssh::event::Data>(*e))
                state->changed.notify_all();
        }
        std::lock_guard lock(state->mutex);
        state->finished = true;
        state->changed.notify_all();
    }

    std::shared_ptr<kestrovan_ssh::SessionQueues> queues_;
    std::shared_ptr<State> state_;
};

}  // namespace kestrovan_tunnel_ssh::testing
