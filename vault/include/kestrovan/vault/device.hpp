// Where the device key of a vault without master password is kept: the system key store.
#pragma once

#include <span>
#include <string_view>

#include "kestrovan/vault/format.hpp"

namespace kestrovan_vault::device {

// One key per vault id. Every failure is one vault error code. Calls come from one
// thread at a time, but not always the same thread.
class DeviceKeyStore {
  public:
    virtual ~DeviceKeyStore() = default;
    // Exactly the key `create` stored for this id, or a code.
    virtual Result<SecretBytes> load(std::string_view vault_id) = 0;
    virtual Status create(std::string_view vault_id, std::span<const std::uint8_t> key) = 0;
    // The vault ignores the outcome of every removal.
    virtual Status remove(std::string_view vault_id) = 0;
};

}  // namespace kestrovan_vault::device

namespace kestrovan_vault {

// Stores `key` for `vault_id` and reads it back; a store that returns another key has its
// new item removed and gives "vault-device-key-mismatch".
Status create_device_key(device::DeviceKeyStore& store, std::string_view vault_id,
                         std::span<const std::uint8_t> key);

}  // namespace kestrovan_vault
