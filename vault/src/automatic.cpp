/*
 * Supplies a do-nothing Checkpoints that reports no files, recovers nothing, clears with success
 * and repairs nothing.
 */
#include "kestrovan/vault/automatic.hpp"

namespace kestrovan_vault::automatic {
namespace {

class None : public Checkpoints {
  public:
    Result<bool> files_exist(const std::filesystem::path&) override { return false; }
    Result<std::optional<Envelope>> recover_files(const std::filesystem::path&,
                                                  device::DeviceKeyStore*) override {
        return std::optional<Envelope>{};
    }
    Status clear(const std::filesystem::path&) override { return {}; }
    Result<bool> repair_unlock(Vault&, const SecretBytes&) override { return false; }
};

}  // namespace

std::shared_ptr<Checkpoints> no_checkpoints() {
    // The object holds no state, so one instance, created on first use, can be shared between
    // callers.
    static const auto none = std::make_shared<None>();
    return none;
}

}  // namespace kestrovan_vault::automatic
