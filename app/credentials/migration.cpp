// Moving a server's older key-store item into the vault. Every step is one persisted
// vault write, so a run stopped anywhere is finished by the next one:
//   account missing            -> read the item (none: account = null, unless there is
//                                 no key store at all)
//   copied                     -> marker = 0x01, then account = record
//   marker present             -> delete the item, then marker = null
#include "credentials/credentials.hpp"
#include "credentials/legacy_store.hpp"

namespace kestrovan::credentials {

using support::fail;

std::string pending_marker(std::string_view account) {
    return "legacy-pending:" + std::string(account);
}

support::Status legacy_remove(std::string_view service, std::string_view server_id) {
    auto name = account(server_id);
    if (!name) return fail(std::move(name).error());
    return legacy::delete_item(service, *name);
}

support::Status migrate(Vault& vault, std::string_view service, std::string_view server_id) {
    auto name = account(server_id);
    if (!name) return fail(std::move(name).error());
    const std::string marker = pending_marker(*name);

    auto exists = vault.contains(*name);
    if (!exists) return fail(std::move(exists).error());
    if (!*exists) {
        auto item = legacy::read_item(service, *name);
        if (!item) return fail(std::move(item).error());
        if (!item->has_value()) {
            // Never ask the key store about this server again; without a key store nothing
            // is written, so one that comes later is still asked.
            if (!legacy::key_store_present()) return {};
            if (auto put = vault.put(*name, std::nullopt); !put)
                return fail(std::move(put).error());
        } else {
            auto record = read_record((*item)->span());
            item->reset();
            if (!record) return fail(kUnavailable);
            auto json = write_record(*record);
            if (!json) return fail(kUnavailable);
            support::SecretBytes pending(1);
            pending.data()[0] = 0x01;
            if (auto put = vault.put(marker, std::move(pending)); !put)
                return fail(std::move(put).error());
            if (auto put = vault.put(*name, std::move(*json)); !put)
                return fail(std::move(put).error());
        }
    }

    auto flag = vault.get(marker);
    if (!flag) return fail(std::move(flag).error());
    if (!flag->has_value()) return {};
    flag->reset();
    if (auto removed = legacy_remove(service, *name); !removed)
        return fail(std::move(removed).error());
    if (auto put = vault.put(marker, std::nullopt); !put) return fail(std::move(put).error());
    return {};
}

}  // namespace kestrovan::credentials
