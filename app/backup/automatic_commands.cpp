// "automatic_backup_status", "automatic_backup_checkpoint" and "automatic_backup_recover":
// the page's access to the automatic checkpoints, each under the vault-access guard on the
// blocking pool.
#include "backup/backups.hpp"

#include "arguments/automatic_backup_checkpoint.hpp"
#include "arguments/automatic_backup_recover.hpp"

namespace kestrovan::backup {
namespace {

using dispatch::Reply;
using dispatch::Value;

dispatch::Value status_json(const kestrovan_vault::automatic::AutomaticStatus& status) {
    Value out;
    out["count"] = status.count;
    out["latest"] = status.latest ? Value(*status.latest) : Value(nullptr);
    out["recovered"] = status.recovered;
    return out;
}

}  // namespace

void register_automatic_commands(dispatch::Dispatcher& dispatcher, const Context& context) {
    dispatcher.add_async(
        "automatic_backup_status", [context](platform::Call&) -> asio::awaitable<Reply> {
            auto job = [context] {
                auto security = context.security();
                auto status = security->with_access(
                    [](security::Vault& vault) { return vault.automatic_status(); });
                if (!status) return Reply(support::fail(std::move(status).error()));
                return Reply(status_json(*status));
            };
            co_return co_await dispatch::blocking(*context.runtime, code::unavailable,
                                                  std::move(job));
        });

    dispatcher.add_async(
        "automatic_backup_checkpoint", [context](platform::Call& call) -> asio::awaitable<Reply> {
            auto args = arguments::AutomaticBackupCheckpoint::read(call);
            if (!args) co_return support::fail(args.error());
            auto& [metadata, present] = *args;
            if (auto valid = validate_metadata(metadata); !valid)
                co_return support::fail(valid.error());
            auto job = [context, metadata = support::SecretString(std::move(metadata)),
                        present = std::move(present)] {
                auto security = context.security();
                auto written = security->with_access([&](security::Vault& vault) {
                    return vault.automatic_checkpoint(metadata.view(), present);
                });
                if (!written) return Reply(support::fail(written.error()));
                return Reply(Value(nullptr));
            };
            co_return co_await dispatch::blocking(*context.runtime, code::unavailable,
                                                  std::move(job));
        });

    dispatcher.add_async(
        "automatic_backup_recover", [context](platform::Call& call) -> asio::awaitable<Reply> {
            auto args = arguments::AutomaticBackupRecover::read(call);
            if (!args) co_return support::fail(args.error());
            auto& [invalid, missing, damaged] = *args;
            if (damaged.size() > kMaxReport || missing.size() > kMaxMissing) {
                co_return support::fail(kestrovan_vault::backup::code::too_large);
            }
            auto job = [context, invalid, missing = std::move(missing),
                        damaged = support::SecretString(std::move(damaged))] {
                auto security = context.security();
                // The window list is the shell's: asked before the lock, never under it.
                const std::size_t windows = context.window_count();
                auto recovered =
                    security->with_access([&](security::Vault& vault) -> support::Result<bool> {
                        if (!invalid) {
                            auto held = vault.automatic_metadata_missing(missing);
                            if (!held) return support::fail(std::move(held).error());
                            if (!*held) return false;
                        }
                        if (windows != 1) return support::fail(code::recovery_busy);
                        auto live = context.live_sessions();
                        if (!live) return support::fail(code::unavailable);
                        if (*live > 0) return support::fail(code::recovery_busy);
                        if (context.pending_transfers()) {
                            return support::fail(code::recovery_busy);
                        }
                        return vault.automatic_recover_metadata(invalid, missing, damaged.view());
                    });
                if (!recovered) return Reply(support::fail(std::move(recovered).error()));
                return Reply(Value(*recovered));
            };
            co_return co_await dispatch::blocking(*context.runtime, code::unavailable,
                                                  std::move(job));
        });
}

}  // namespace kestrovan::backup
