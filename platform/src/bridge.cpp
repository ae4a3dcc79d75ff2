/*
 * Turns a page's JSON calls into Call objects for the hooks and carries the answers back as JSON
 * envelopes. Script messages and stream messages go through the same bounded parser, and their
 * commands share the permission check and dispatch in offer_call. They differ in where the answer
 * goes: to the script message's reply object, on the main thread, or into the page's outbox as a
 * reply frame. A script message may instead name a window operation, which runs at once and does
 * not reach the command hooks. The Responder travels with the call, so a command can answer after
 * the handler has returned.
 */
#include "bridge.hpp"

#include <sodium.h>

#include <functional>
#include <limits>
#include <memory>

#include "kestrovan/support/strict_json.hpp"

namespace kestrovan::platform {

namespace {

// Holds what a late answer needs; released on the main thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    // Takes a reference of its own on both objects, so that they outlive the WebKit callback that
    // supplied them until a late answer arrives.
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void answer(const std::string& envelope) {
        JSCValue* value = jsc_value_new_string(context, envelope.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }
};

// On success the text is pasted in as it stands, so it must already be valid JSON: 3 gives
// {"ok":true,"value":3}. An error is plain text; dump escapes it and replaces invalid UTF-8
// instead of throwing.
std::string envelope(bool ok, const std::string& json_or_error) {
    if (ok) return R"({"ok":true,"value":)" + json_or_error + "}";
    return nlohmann::json{{"ok", false}, {"error", json_or_error}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The refusal's envelope with its detail beside the code: pages that read only "error"
// see what they always saw.
std::string refusal(const std::string& error, const std::string& detail_json) {
    auto body = envelope(false, error);
    // Drops the closing brace so that one more member can follow: {"error":"busy","ok":false} with
    // detail 1 becomes {"error":"busy","ok":false,"detail":1}. The detail is not escaped and must
    // be valid JSON itself.
    body.pop_back();
    return body + R"(,"detail":)" + detail_json + "}";
}

Responder make_responder(WebKitScriptMessageReply* reply, JSCContext* context) {
    // Both sinks share the one reply; whichever answers takes it, so that it is always
    // released on the main thread.
    auto held = std::make_shared<std::shared_ptr<PendingReply>>(
        std::make_shared<PendingReply>(reply, context));
    auto send = [held](std::string body) {
        // Moving out of the shared slot empties it for both sinks, so a later answer finds null
        // and is dropped.
        auto pending = std::move(*held);
        if (!pending) return;
        if (Application::on_main_thread()) {
            pending->answer(body);
            pending.reset();
            return;
        }
        // WebKit objects live on the main thread; so does their release.
        Application::post([pending = std::move(pending), body = std::move(body)]() mutable {
            pending->answer(body);
            pending.reset();
        });
    };
    return Responder(
        [send](bool ok, std::string text) { send(envelope(ok, text)); },
        [send](std::string error, std::string detail) { send(refusal(error, detail)); });
}

// Each branch settles the responder, with null where there is nothing to return, so the page's
// call does not stay pending.
void window_operation(Window& window, const std::string& operation, Responder& responder) {
    if (operation == "is_fullscreen") return responder.resolve(window.is_fullscreen());
    if (operation == "start_dragging") {
        window.start_dragging();
        return responder.resolve(nullptr);
    }
    if (operation == "toggle_maximize") {
        window.toggle_maximize();
        return responder.resolve(nullptr);
    }
    if (operation == "focus_first_window_button" || operation == "focus_last_window_button") {
        window.focus_window_button(operation == "focus_first_window_button");
        return responder.resolve(nullptr);
    }
    responder.reject("Unknown window operation " + operation);
}

// Makes a call of page generation `page` of window `label` out of a parsed message
// {"cmd", "args"} and hands it to `take`; every refusal is answered.
void offer_call(nlohmann::json& message, const std::string& label,
                const std::shared_ptr<Outbox>& outbox, std::uint64_t page, Responder responder,
                const Hooks& hooks, const std::function<bool(Call&)>& take) {
    auto name = message.find("cmd");
    if (name == message.end() || !name->is_string()) {
        responder.reject("Malformed command call.");
        return;
    }
    Call call;
    call.name = name->get<std::string>();
    // A hook that is not set counts as a refusal: a command runs only after an explicit yes for
    // this window's label.
    if (!hooks.permitted || !hooks.permitted(label)) {
        responder.reject("Command " + call.name + " not allowed by ACL");
        return;
    }
    auto args = message.find("args");
    // Absent args, or args that are not an object, become an empty object, so a command can look
    // up members without testing the type first.
    call.args =
        args != message.end() && args->is_object() ? std::move(*args) : nlohmann::json::object();
    call.window = label;
    // Captures the generation of the calling page, so a channel opened later still names that page
    // and not whichever one the window shows by then.
    call.open_channel = [outbox, page](std::uint32_t id) { return Channel(outbox, page, id); };
    call.responder = std::move(responder);
    if (!take || !take(call)) {
        // The hook may have answered through the call before returning false; then no second
        // answer is sent.
        if (!call.responder.answered())
            call.responder.reject("Command " + call.name + " not found");
    }
}

}  // namespace

gboolean handle_bridge_message(Window& window, JSCValue* value, WebKitScriptMessageReply* reply,
                               const Hooks& hooks) {
    // Made before the first check, so that each early return below has something to answer with.
    auto responder = make_responder(reply, jsc_value_get_context(value));
    if (!jsc_value_is_string(value)) {
        responder.reject("Malformed command call.");
        return TRUE;
    }
    std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value), &g_free);
    std::string_view raw(text.get());
    if (raw.size() > kMaxCallBytes) {
        responder.reject("The command call is too large.");
        return TRUE;
    }
    auto read = support::parse_bounded(raw);
    // The call may carry passwords: wipe the raw text once it has been read.
    sodium_memzero(text.get(), raw.size());
    // A failed parse leaves a JSON null, which the object test refuses together with arrays and
    // scalars.
    nlohmann::json message = read ? std::move(*read) : nlohmann::json();
    if (!message.is_object()) {
        responder.reject("Malformed command call.");
        return TRUE;
    }

    // The mere presence of "window" selects this branch; a "cmd" in the same message is then
    // ignored.
    if (auto operation = message.find("window"); operation != message.end()) {
        if (!operation->is_string() || !hooks.permitted || !hooks.permitted(window.label())) {
            responder.reject("Window operation not allowed.");
            return TRUE;
        }
        window_operation(window, operation->get<std::string>(), responder);
        return TRUE;
    }

    auto outbox = window.outbox();
    offer_call(message, window.label(), outbox, outbox->page(), std::move(responder), hooks,
               hooks.commands);
    return TRUE;
}

void handle_stream_call(const std::string& label, const std::shared_ptr<Outbox>& outbox,
                        std::uint64_t page, std::vector<std::uint8_t> message, const Hooks& hooks) {
    auto read =
        support::parse_bounded({reinterpret_cast<const char*>(message.data()), message.size()});
    sodium_memzero(message.data(), message.size());
    nlohmann::json parsed = read ? std::move(*read) : nlohmann::json();
    // Without an id there is nobody to answer.
    if (!parsed.is_object()) return;
    auto id = parsed.find("id");
    // The reply frame carries the id in 32 bits, so a larger one is dropped and not truncated:
    // 4294967296 would otherwise be answered as call 0.
    if (id == parsed.end() || !id->is_number_unsigned() ||
        id->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        return;
    auto call_id = id->get<std::uint32_t>();
    auto send = [outbox, page, call_id](const std::string& body) {
        // Usually the session's next output follows at once: the answer travels with it.
        outbox->push_deferred(
            page, encode_frame(FrameKind::reply, call_id,
                               {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()}));
    };
    Responder responder(
        [send](bool ok, std::string text) { send(envelope(ok, text)); },
        [send](std::string error, std::string detail) { send(refusal(error, detail)); });
    // Passes stream_commands, not commands, so a command served only by script message is answered
    // here as not found. Window operations are not looked for on this route.
    offer_call(parsed, label, outbox, page, std::move(responder), hooks, hooks.stream_commands);
}

}  // namespace kestrovan::platform
