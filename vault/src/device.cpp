/*
 * Stores a device key and proves it can be read back: after the create, the key is loaded and
 * compared, and the entry is removed again if either step fails.
 */
#include "kestrovan/vault/device.hpp"

namespace kestrovan_vault {

Status create_device_key(device::DeviceKeyStore& store, std::string_view vault_id,
                         std::span<const std::uint8_t> key) {
    if (auto created = store.create(vault_id, key); !created) return created;
    auto loaded = store.load(vault_id);
    if (!loaded) {
        (void)store.remove(vault_id);
        return fail(std::move(loaded).error());
    }
    if (!kestrovan::support::equal_secret(loaded->span(), key)) {
        (void)store.remove(vault_id);
        return fail(code::device_key_mismatch);
    }
    return {};
}

}  // namespace kestrovan_vault
