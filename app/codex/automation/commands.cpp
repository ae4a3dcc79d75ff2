/*
 * Connects the page's command names to the automation's functions. A handler reads its arguments,
 * runs the checks that need no context, and then calls one function with a fresh context, either
 * inside the vault-access guard or behind the gate only. Handlers that need the vault pack their
 * input into a job that owns its data and await it on the blocking pool; the two that do not need
 * it answer synchronously. Results and statuses are turned into replies by two small adapters.
 */
#include "codex/automation/commands.hpp"
#include "codex/bridge/protocol.hpp"

#include "kestrovan/manifest/contract.hpp"
#include "security/security.hpp"

#include "arguments/codex_begin.hpp"
#include "arguments/codex_bulk_policy.hpp"
#include "arguments/codex_catalog.hpp"
#include "arguments/codex_command_folder.hpp"
#include "arguments/codex_complete.hpp"
#include "arguments/codex_decide.hpp"
#include "arguments/codex_progress.hpp"
#include "arguments/codex_set_policy.hpp"

namespace kestrovan::codex::automation {

namespace {

using dispatch::Reply;
using nlohmann::json;

// A template because most functions return plain json while bulk_policy returns ordered_json. An
// error passes through unchanged as the reply.
template <class Json>
Reply value(support::Result<Json> result) {
    if (!result) return support::fail(std::move(result).error());
    return dispatch::Value(std::move(*result));
}

// Success without data is answered with null, so the page can tell it from an error without
// reading a value.
Reply nothing(support::Status status) {
    if (!status) return support::fail(std::move(status).error());
    return dispatch::Value(nullptr);
}

// The work on the automation's context inside the vault-access guard.
template <class F>
Reply guarded(App& app, F&& work) {
    return security::with_access(app, [&](security::Vault& vault) -> Reply {
        // The context is fetched inside the guard and lives on this frame, so `work` must not keep
        // a reference to it or to the vault after returning.
        auto context = context_of(app);
        return work(context, vault);
    });
}

// The work on the automation's context behind the vault-access gate: the guard's answer
// without its lock, for commands that need no vault record.
template <class F>
Reply behind_gate(App& app, F&& work) {
    return security::gated(app, [&]() -> Reply {
        // No vault is handed to `work` here, so a function that needs policy or vault records
        // belongs in `guarded`. The context is again a local that ends with the call.
        auto context = context_of(app);
        return work(context);
    });
}

}  // namespace

void register_commands(dispatch::Dispatcher& dispatcher, App& app) {
    // Handlers and queued jobs hold this bare pointer beyond the end of this function, so the App
    // must outlive the dispatcher and any job still running.
    App* a = &app;
    // The main thread never waits for the security lock, which unlocking and password
    // changes hold across key derivations: what reads the policy runs on the blocking pool,
    // what needs only the automation's table runs behind the gate.
    // The jobs are named, not temporaries inside the co_await, and read into plain names:
    // the compiler mishandles both inside a coroutine.
    dispatcher.add_async("codex_catalog", [a](platform::Call& call) -> asio::awaitable<Reply> {
        auto args = arguments::CodexCatalog::read(call);
        if (!args) co_return support::fail(std::move(args).error());
        // The job copies the window and takes over the arguments, so nothing it does on the other
        // thread reads `call`. The other asynchronous handlers follow the same pattern.
        auto job = [a, window = call.window, catalog = std::move(args->catalog)]() -> Reply {
            // Capturing by reference is enough for the inner lambda, because guarded returns its
            // reply before the job's own captures end.
            return guarded(*a, [&](Context& context, Vault& vault) {
                return nothing(publish(context, window, catalog, vault));
            });
        };
        co_return co_await dispatch::blocking(a->runtime(), manifest::rejections::kCodexBridgeError,
                                              std::move(job));
    });
    // Runs synchronously because pending needs only the context and the window, no vault; going
    // through guarded here could make the calling thread wait for the security lock.
    dispatcher.add_sync("codex_pending", [a](platform::Call& call) -> Reply {
        return behind_gate(*a,
                           [&](Context& context) { return value(pending(context, call.window)); });
    });
    dispatcher.add_async("codex_begin", [a](platform::Call& call) -> asio::awaitable<Reply> {
        // Bad arguments are answered before a job exists, so they cost neither a pool thread nor
        // the lock.
        auto args = arguments::CodexBegin::read(call);
        if (!args) co_return support::fail(std::move(args).error());
        auto job = [a, window = call.window, id = std::move(args->operation_id)]() -> Reply {
            return guarded(*a, [&](Context& context, Vault& vault) {
                return value(begin(context, vault, window, id));
            });
        };
        co_return co_await dispatch::blocking(a->runtime(), manifest::rejections::kCodexBridgeError,
                                              std::move(job));
    });
    dispatcher.add_sync("codex_progress", [a](platform::Call& call) -> Reply {
        auto args = arguments::CodexProgress::read(call);
        if (!args) return support::fail(std::move(args).error());
        // These names are references into `args`, which stays alive until the handler returns;
        // that suffices because the work finishes within this call.
        auto& [id, reported] = *args;
        // Checked ahead of the gate, so an unknown progress value gets kInvalidRequest whatever
        // the gate would have answered.
        if (!known_progress(reported)) return support::fail(kInvalidRequest);
        return behind_gate(*a, [&](Context& context) {
            return nothing(progress(context, call.window, id, reported));
        });
    });
    dispatcher.add_async("codex_complete", [a](platform::Call& call) -> asio::awaitable<Reply> {
        auto args = arguments::CodexComplete::read(call);
        if (!args) co_return support::fail(std::move(args).error());
        auto job = [a, window = call.window, id = std::move(args->operation_id),
                    result = std::move(args->result)]() -> Reply {
            // complete gets the vault as well as the window, which is why this command goes to the
            // pool although codex_progress does not.
            return guarded(*a, [&](Context& context, Vault& vault) {
                return nothing(complete(context, vault, window, id, result));
            });
        };
        co_return co_await dispatch::blocking(a->runtime(), manifest::rejections::kCodexBridgeError,
                                              std::move(job));
    });
    dispatcher.add_async("codex_decide", [a](platform::Call& call) -> asio::awaitable<Reply> {
        auto args = arguments::CodexDecide::read(call);
        if (!args) co_return support::fail(std::move(args).error());
        // The decision travels as the page sent it; this handler does not check its value, so
        // decide has to deal with unknown ones.
        auto job = [a, window = call.window, id = std::move(args->operation_id),
                    decision = std::move(args->decision)]() -> Reply {
            return guarded(*a, [&](Context& context, Vault& vault) {
                return nothing(decide(context, vault, window, id, decision));
            });
        };
        co_return co_await dispatch::blocking(a->runtime(), manifest::rejections::kCodexBridgeError,
                                              std::move(job));
    });
    // Takes no arguments, so the job captures only the app pointer.
    dispatcher.add_async("codex_policy", [a](platform::Call&) -> asio::awaitable<Reply> {
        auto job = [a]() -> Reply {
            return guarded(*a, [&](Context& context, Vault& vault) {
                return value(policy_view(context, vault));
            });
        };
        // The four policy commands pass kCodexPolicyError to blocking, while the catalogue and
        // operation commands pass kCodexBridgeError. A new command should use the code of its
        // group.
        co_return co_await dispatch::blocking(a->runtime(), manifest::rejections::kCodexPolicyError,
                                              std::move(job));
    });
    dispatcher.add_async("codex_set_policy", [a](platform::Call& call) -> asio::awaitable<Reply> {
        auto args = arguments::CodexSetPolicy::read(call);
        if (!args) co_return support::fail(std::move(args).error());
        // The size limits must be checked before the next statement moves the policy out of
        // `args`. It also means that an oversized policy never reaches the pool or the lock.
        if (!policy_fits(args->value)) co_return support::fail(kInvalidRequest);
        auto job = [a, next = std::move(args->value)]() -> Reply {
            return guarded(*a, [&](Context& context, Vault& vault) {
                return nothing(set_policy(context, vault, next));
            });
        };
        co_return co_await dispatch::blocking(a->runtime(), manifest::rejections::kCodexPolicyError,
                                              std::move(job));
    });
    dispatcher.add_async("codex_bulk_policy", [a](platform::Call& call) -> asio::awaitable<Reply> {
        auto args = arguments::CodexBulkPolicy::read(call);
        if (!args) co_return support::fail(std::move(args).error());
        auto job = [a, action = std::move(args->action), servers = std::move(args->server_ids),
                    folders = std::move(args->folder_ids)]() -> Reply {
            // This is the one policy change that answers with data: the page receives the
            // resulting policy, whereas codex_set_policy and codex_command_folder answer null.
            return guarded(*a, [&](Context& context, Vault& vault) {
                return value(bulk_policy(context, vault, action, servers, folders));
            });
        };
        co_return co_await dispatch::blocking(a->runtime(), manifest::rejections::kCodexPolicyError,
                                              std::move(job));
    });
    dispatcher.add_async(
        "codex_command_folder", [a](platform::Call& call) -> asio::awaitable<Reply> {
            auto args = arguments::CodexCommandFolder::read(call);
            if (!args) co_return support::fail(std::move(args).error());
            // `allow` is a plain bool and is copied; the folder id is moved, so `args` must not be
            // read for it after this line.
            auto job = [a, folder = std::move(args->folder_id), allow = args->allow]() -> Reply {
                return guarded(*a, [&](Context& context, Vault& vault) {
                    return nothing(command_folder(context, vault, folder, allow));
                });
            };
            co_return co_await dispatch::blocking(
                a->runtime(), manifest::rejections::kCodexPolicyError, std::move(job));
        });
}

}  // namespace kestrovan::codex::automation
