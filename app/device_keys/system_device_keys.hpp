// The vault's device keys in the system key store, reached through the Secret Service
// on the session bus: one item per vault id under the application's device-key service.
#pragma once

#include <string>

#include "kestrovan/vault/device.hpp"

namespace kestrovan::device_keys {

// Holds no key and no state but its service name; calls may come from any thread.
class SystemDeviceKeys final : public kestrovan_vault::device::DeviceKeyStore {
  public:
    explicit SystemDeviceKeys(std::string service) : service_(std::move(service)) {}

    kestrovan_vault::Result<kestrovan_vault::SecretBytes> load(std::string_view vault_id) override;
    // Refuses to replace an existing item.
    kestrovan_vault::Status create(std::string_view vault_id,
                                   std::span<const std::uint8_t> key) override;
    // Removing an item that is not there succeeds.
    kestrovan_vault::Status remove(std::string_view vault_id) override;

    const std::string& service() const { return service_; }

  private:
    std::string service_;
};

// Whether a Secret Service answers on the session bus now (starting it when the bus
// knows how). Without one the application keeps its device key in "device.key".
bool secret_service_answers();

}  // namespace kestrovan::device_keys
