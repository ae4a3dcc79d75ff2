/*
 * Binds the terminal view's command names to the functions that carry them out. Each handler reads
 * its typed arguments, answers a read error at once, and otherwise passes the calling window's
 * label on with them. Network retry, input and trust run as work inside the guard, while resize,
 * acknowledgement and disconnect go straight to the backend.
 */
#include "sessions/commands.hpp"

#include "arguments/ssh_ack.hpp"
#include "arguments/ssh_disconnect.hpp"
#include "arguments/ssh_input.hpp"
#include "arguments/ssh_resize.hpp"
#include "arguments/ssh_retry_network.hpp"
#include "arguments/ssh_trust.hpp"

namespace kestrovan::dispatch {

Result<kestrovan_ssh::TrustDecision> Convert<kestrovan_ssh::TrustDecision>::from(
    const Json& value) {
    // Must come before `get_ref`, which throws when the value is not a string.
    if (!value.is_string()) return support::fail(invalid_type(value, "a string"));
    const auto& name = value.get_ref<const std::string&>();
    if (auto decision = kestrovan_ssh::parse_trust_decision(name)) return *decision;
    // The refused name is quoted back: "accept" gives "unknown variant `accept`, expected one of"
    // and the three names.
    return support::fail("unknown variant `" + name +
                         "`, expected one of `reject`, `trust`, `replace`");
}

}  // namespace kestrovan::dispatch

namespace kestrovan::sessions {

namespace {

using dispatch::Reply;

// Success carries no data, so the page gets null; a failure keeps its error text.
Reply answer(support::Status status) {
    if (!status) return support::fail(std::move(status).error());
    return dispatch::Value(nullptr);
}

}  // namespace

void register_commands(dispatch::Dispatcher& dispatcher, Services services) {
    // The handlers outlive this call, so they share ownership of one `Services` instead of
    // referring to the parameter.
    auto shared = std::make_shared<Services>(std::move(services));

    dispatcher.add_sync("ssh_retry_network", [shared](platform::Call& call) -> Reply {
        auto args = arguments::SshRetryNetwork::read(call);
        if (!args) return support::fail(std::move(args).error());
        auto& [id] = *args;
        return answer(shared->guard([&] {
            return shared->backend.retry_network(call.window, std::optional<std::string>(id));
        }));
    });

    dispatcher.add_sync("ssh_input", [shared](platform::Call& call) -> Reply {
        auto args = arguments::SshInput::read(call);
        if (!args) return support::fail(std::move(args).error());
        auto& [id, human, data] = *args;
        // A refusal by the guard comes back as the same kind of status as a failure of the work,
        // so `answer` treats both alike.
        return answer(shared->guard([&] {
            // `data` is moved out of the arguments, so the guard may run this work once at most; a
            // second run would send emptied input.
            return input(shared->backend, call.window, id, human, std::move(data),
                         shared->codex_changed);
        }));
    });

    dispatcher.add_sync("ssh_resize", [shared](platform::Call& call) -> Reply {
        auto args = arguments::SshResize::read(call);
        if (!args) return support::fail(std::move(args).error());
        auto& [id, columns, rows] = *args;
        return answer(resize(shared->backend, call.window, id, columns, rows));
    });

    dispatcher.add_sync("ssh_trust", [shared](platform::Call& call) -> Reply {
        auto args = arguments::SshTrust::read(call);
        if (!args) return support::fail(std::move(args).error());
        auto& [id, decision] = *args;
        return answer(
            shared->guard([&] { return trust(shared->backend, call.window, id, decision); }));
    });

    dispatcher.add_sync("ssh_ack", [shared](platform::Call& call) -> Reply {
        auto args = arguments::SshAck::read(call);
        if (!args) return support::fail(std::move(args).error());
        auto& [id, sequence] = *args;
        return answer(acknowledge(shared->backend, call.window, id, sequence));
    });

    dispatcher.add_sync("ssh_disconnect", [shared](platform::Call& call) -> Reply {
        auto args = arguments::SshDisconnect::read(call);
        if (!args) return support::fail(std::move(args).error());
        // `retain` and `tab` are passed on as read; `disconnect` decides what a missing value
        // means.
        auto& [id, retain, tab] = *args;
        return answer(disconnect(shared->backend, call.window, id, retain, tab));
    });
}

}  // namespace kestrovan::sessions
