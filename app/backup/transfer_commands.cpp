// "backup_export" and "backup_preview": backup files between the disk and the application
// through the save and open dialogs, with the vault-access checks before and after each
// dialog, since the vault may be locked while one is open.
#include <cerrno>

#include "backup/backups.hpp"
#include "kestrovan/support/regular_file.hpp"
#include "kestrovan/support/uuid.hpp"
#include "library_files/library_files.hpp"

#include "arguments/backup_export.hpp"
#include "arguments/backup_preview.hpp"

namespace kestrovan::backup {
namespace {

using dispatch::Reply;
using dispatch::Value;
using kestrovan_vault::backup::Snapshot;

const dialogs::Request kExport{true, "Kestrovan backup", "kestrovan", "kestrovan-backup.kestrovan",
                               "Save Backup"};
const dialogs::Request kPreview{false, "Kestrovan backup", "kestrovan", "", "Open Backup"};

support::Status access(security::Security& security) {
    return security.with_access([](security::Vault&) {});
}

// At most one byte more than an archive may hold: the archive reader refuses the rest.
support::Result<std::string> read_archive(const std::filesystem::path& path) {
    auto file = support::open_regular_file(path);
    if (!file) return support::fail(library_files::code::read_failed);
    std::string bytes;
    char buffer[65536];
    const std::size_t limit = kestrovan_vault::backup::max_archive + 1;
    while (bytes.size() < limit) {
        ssize_t got = ::read(file.get(), buffer, std::min(sizeof buffer, limit - bytes.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return support::fail(library_files::code::read_failed);
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

}  // namespace

void register_transfer_commands(dispatch::Dispatcher& dispatcher, const Context& context) {
    dispatcher.add_async(
        "backup_export", [context](platform::Call& call) -> asio::awaitable<Reply> {
            const std::string window = call.window;
            auto args = arguments::BackupExport::read(call);
            if (!args) co_return support::fail(args.error());
            auto metadata = support::SecretString(std::move(args->metadata));
            auto password = std::move(args->password);
            if (auto valid = validate_metadata(metadata.view()); !valid) {
                co_return support::fail(valid.error());
            }
            auto security = context.security();
            auto checked = co_await context.runtime->blocking([&] { return access(*security); });
            if (!checked) co_return support::fail(checked.error());
            auto chosen = co_await context.ask(window, kExport);
            if (!chosen) co_return support::fail(code::unavailable);
            if (!*chosen) co_return Value(false);
            const std::filesystem::path path = **chosen;
            auto job = [&]() -> Reply {
                auto archive = security->with_access([&](security::Vault& vault) {
                    return vault.export_backup(std::move(metadata), password.view());
                });
                if (!archive) return support::fail(std::move(archive).error());
                if (!path.is_absolute()) return support::fail(library_files::code::write_failed);
                auto written = library_files::write_file(path, kestrovan_vault::as_bytes(*archive));
                if (!written) return support::fail(written.error());
                return Value(true);
            };
            co_return co_await dispatch::blocking(*context.runtime, code::unavailable,
                                                  std::move(job));
        });

    dispatcher.add_async(
        "backup_preview", [context](platform::Call& call) -> asio::awaitable<Reply> {
            const std::string window = call.window;
            auto args = arguments::BackupPreview::read(call);
            if (!args) co_return support::fail(args.error());
            auto password = std::move(args->password);
            auto security = context.security();
            auto before =
                co_await context.runtime->blocking([&]() -> support::Result<std::uint64_t> {
                    if (auto checked = access(*security); !checked)
                        return support::fail(checked.error());
                    return security->locked(
                        [](security::Inner& inner) -> support::Result<std::uint64_t> {
                            return inner.generation;
                        });
                });
            if (!before) co_return support::fail(before.error());
            auto chosen = co_await context.ask(window, kPreview);
            if (!chosen) co_return support::fail(code::unavailable);
            if (!*chosen) co_return Value(nullptr);
            const std::filesystem::path path = **chosen;
            const std::uint64_t generation = *before;
            const kestrovan_vault::KdfCost cost = security->environment().open_options.kdf_cost;
            auto job = [&]() -> Reply {
                if (!path.is_absolute()) return support::fail(library_files::code::read_failed);
                auto bytes = read_archive(path);
                if (!bytes) return support::fail(std::move(bytes).error());
                auto snapshot =
                    Snapshot::open(kestrovan_vault::as_bytes(*bytes), password.view(), cost);
                support::wipe(*bytes);
                if (!snapshot) return support::fail(std::move(snapshot).error());
                if (auto valid = validate_metadata(snapshot->metadata.view()); !valid) {
                    return support::fail(valid.error());
                }
                if (auto checked = access(*security); !checked)
                    return support::fail(checked.error());
                Pending entry{window, support::new_uuid_v4(), std::move(snapshot).value(),
                              std::chrono::steady_clock::now(), generation};
                Value preview;
                preview["token"] = entry.token;
                preview["metadata"] = std::string(entry.snapshot.metadata.view());
                std::lock_guard held(context.backups->mutex);
                context.backups->pending = std::move(entry);
                return preview;
            };
            co_return co_await dispatch::blocking(*context.runtime, code::unavailable,
                                                  std::move(job));
        });
}

}  // namespace kestrovan::backup
