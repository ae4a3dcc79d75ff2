#include "backup/backups.hpp"

#include "security/security.hpp"

namespace kestrovan::backup {

void register_automatic_commands(dispatch::Dispatcher& dispatcher, App& app);

void register_commands(dispatch::Dispatcher& dispatcher, App& app) {
    // The restored front-end data waiting to be applied. Restores do not exist in this
    // build, so once the guard lets the page through there is never any.
    dispatcher.add_sync("backup_pending", [&app](platform::Call&) -> dispatch::Reply {
        auto pending = security::gated(app, [] {});
        if (!pending) return support::fail(pending.error());
        return dispatch::Value(nullptr);
    });
    register_automatic_commands(dispatcher, app);
}

namespace {
constexpr std::size_t kMaxDamagedBytes = 4194304;
constexpr std::size_t kMaxMissingKeys = 6;
}  // namespace

void register_automatic_commands(dispatch::Dispatcher& dispatcher, App& app) {
    // Recovery of the page's data from an automatic checkpoint. This build keeps no
    // checkpoints yet, so there is never a copy to recover from.
    dispatcher.add_async(
        "automatic_backup_recover",
        [&app](platform::Call& call) -> asio::awaitable<dispatch::Reply> {
            using dispatch::Key;
            auto args =
                dispatch::read(call, Key<bool>{"invalid"}, Key<std::vector<std::string>>{"missing"},
                               Key<std::string>{"damaged"});
            if (!args) co_return support::fail(args.error());
            auto& [invalid, missing, damaged] = *args;
            if (damaged.size() > kMaxDamagedBytes || missing.size() > kMaxMissingKeys)
                co_return support::fail("backup-too-large");
            auto guarded = security::gated(app, [] {});
            if (!guarded) co_return support::fail(guarded.error());
            if (!invalid) co_return dispatch::Value(false);
            co_return support::fail("backup-no-valid-copy");
        });

    dispatcher.add_async("automatic_backup_status",
                         [&app](platform::Call&) -> asio::awaitable<dispatch::Reply> {
                             auto guarded = security::gated(app, [] {});
                             if (!guarded) co_return support::fail(guarded.error());
                             dispatch::Value status;
                             status["count"] = 0;
                             status["latest"] = nullptr;
                             status["recovered"] = false;
                             co_return status;
                         });
}

}  // namespace kestrovan::backup
