// The points where the vault calls into its automatic checkpoints: repair of a missing or
// damaged vault file at open, the unlock repair, and clearing the checkpoints when a
// protection change gives the vault a new id. A vault opened without checkpoints uses
// `no_checkpoints()`, which has nothing to repair and nothing to clear. It is the only
// implementation so far: automatic checkpoints themselves are not built yet.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "kestrovan/vault/device.hpp"
#include "kestrovan/vault/format.hpp"

namespace kestrovan_vault {
class Vault;
}

namespace kestrovan_vault::automatic {

class Checkpoints {
  public:
    virtual ~Checkpoints() = default;

    // Whether at least one checkpoint file exists in the folder.
    virtual Result<bool> files_exist(const std::filesystem::path& folder) = 0;

    // Rebuilds "credentials.vault" (and "device.key" when the checkpoint has one) from the
    // newest usable checkpoint; the envelope now on disk, or none when no checkpoint serves.
    virtual Result<std::optional<Envelope>> recover_files(const std::filesystem::path& folder,
                                                          device::DeviceKeyStore* store) = 0;

    // Removes every checkpoint and every recovery leftover of the folder.
    virtual Status clear(const std::filesystem::path& folder) = 0;

    // The password was right but the records box did not open. True when the vault was
    // unlocked from a checkpoint of the same id (leaving a pending restore), false when no
    // checkpoint serves, or a code.
    virtual Result<bool> repair_unlock(Vault& vault, const SecretBytes& data_key) = 0;
};

std::shared_ptr<Checkpoints> no_checkpoints();

}  // namespace kestrovan_vault::automatic
