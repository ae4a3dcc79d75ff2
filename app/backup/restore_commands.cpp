// "backup_restore" and "backup_cancel" around the one opened backup, and "backup_pending"
// and "backup_finish", with which the page collects a restored document after the restart.
#include "backup/backups.hpp"
#include "core/restarting.hpp"
#include "library_files/library_files.hpp"

#include "arguments/backup_restore.hpp"

namespace kestrovan::backup {
namespace {

using dispatch::Reply;
using dispatch::Value;

support::Result<std::uint64_t> generation(security::Security& security) {
    return security.locked(
        [](security::Inner& inner) -> support::Result<std::uint64_t> { return inner.generation; });
}

// Everything of "backup_restore" after the restarting flag is raised; the restart itself
// is the caller's.
support::Status restore(const Context& context, const std::string& window,
                        const std::string& token) {
    if (context.window_count() != 1) return support::fail(code::close_work);
    auto live = context.live_sessions();
    if (!live) return support::fail(code::unavailable);
    if (*live > 0) return support::fail(code::close_work);
    if (context.pending_transfers()) return support::fail(code::close_work);

    auto security = context.security();
    std::unique_lock held(context.backups->mutex);
    auto& pending = context.backups->pending;
    if (!pending) return support::fail(code::expired);
    auto now = generation(*security);
    if (!now) return support::fail(now.error());
    if (pending->token != token || pending->window != window || pending->generation != *now ||
        std::chrono::steady_clock::now() - pending->opened > kPreviewLifetime) {
        return support::fail(code::expired);
    }
    auto snapshot = std::move(pending->snapshot);
    pending.reset();
    return security->with_access(
        [&](security::Vault& vault) { return vault.restore_backup(std::move(snapshot)); });
}

Reply restore_and_restart(const Context& context, const std::string& window,
                          const std::string& token) {
    if (lifecycle::RESTARTING.exchange(true)) return support::fail(code::update_busy);
    auto restored = restore(context, window, token);
    if (!restored) {
        lifecycle::RESTARTING = false;
        return support::fail(restored.error());
    }
    context.restart();
    return support::fail(code::unavailable);  // not reached: the restart does not return
}

}  // namespace

void register_commands(dispatch::Dispatcher& dispatcher, Context context) {
    // It writes the vault under the security lock, which an unlock or a password change
    // holds across key derivations: it runs on the blocking pool, so the main thread never
    // waits for it. The restart replaces the process from there.
    dispatcher.add_async(
        "backup_restore", [context](platform::Call& call) -> asio::awaitable<Reply> {
            auto args = arguments::BackupRestore::read(call);
            if (!args) co_return support::fail(args.error());
            auto job = [context, window = call.window, token = std::move(args->token)] {
                return restore_and_restart(context, window, token);
            };
            co_return co_await dispatch::blocking(*context.runtime, security::code::unavailable,
                                                  std::move(job));
        });

    dispatcher.add_sync("backup_cancel", [context](platform::Call& call) -> Reply {
        std::lock_guard held(context.backups->mutex);
        if (context.backups->pending && context.backups->pending->window == call.window) {
            context.backups->pending.reset();
        }
        return Value(nullptr);
    });

    // Both read the vault under the security lock, which an unlock holds across key
    // derivation: they run on the blocking pool, so the main thread never waits for it.
    dispatcher.add_async("backup_pending", [context](platform::Call&) -> asio::awaitable<Reply> {
        auto job = [context]() -> Reply {
            auto security = context.security();
            return security->locked([](security::Inner& inner) -> Reply {
                auto vault = inner.vault();
                if (!vault) return support::fail(std::move(vault).error());
                auto text = (*vault)->pending_restore();
                if (!text) return support::fail(std::move(text).error());
                if (!*text) return Value(nullptr);
                return Value(std::string((*text)->view()));
            });
        };
        co_return co_await dispatch::blocking(*context.runtime, security::code::unavailable,
                                              std::move(job));
    });

    dispatcher.add_async("backup_finish", [context](platform::Call&) -> asio::awaitable<Reply> {
        auto job = [context]() -> Reply {
            auto security = context.security();
            return security->locked([](security::Inner& inner) -> Reply {
                auto vault = inner.vault();
                if (!vault) return support::fail(std::move(vault).error());
                if (auto finished = (*vault)->finish_restore(); !finished) {
                    return support::fail(finished.error());
                }
                return Value(nullptr);
            });
        };
        co_return co_await dispatch::blocking(*context.runtime, security::code::unavailable,
                                              std::move(job));
    });

    register_automatic_commands(dispatcher, context);
    register_transfer_commands(dispatcher, context);
}

}  // namespace kestrovan::backup
