// Biometric unlock: whether the machine can use it now, and the key-store item holding
// a copy of the vault's data key that only a biometric check can read.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/support/result.hpp"
#include "kestrovan/support/secret.hpp"

namespace kestrovan::biometrics {

namespace code {
inline constexpr const char* unavailable = manifest::rejections::kBiometricUnavailable;
inline constexpr const char* failed = manifest::rejections::kBiometricFailed;
inline constexpr const char* signing_required = manifest::rejections::kBiometricSigningRequired;
}  // namespace code

// One item per reference under a service name. Every failure is one error code.
class Biometrics {
  public:
    virtual ~Biometrics() = default;
    // Asked afresh every time; the answer changes when sensors or enrolments change.
    virtual bool available() = 0;
    virtual support::Status enroll(std::string_view service, std::string_view reference,
                                   std::span<const std::uint8_t> key) = 0;
    // Removing an item that is not there succeeds.
    virtual support::Status remove(std::string_view service, std::string_view reference) = 0;
    // Reading the item is where the system asks for the finger; any failure, a cancelled
    // prompt included, is "biometric-failed".
    virtual support::Result<support::SecretBytes> unlock(std::string_view service,
                                                         std::string_view reference) = 0;
};

// The system's own biometric unlock. The Linux build has none: it is never available,
// enrolling fails with "biometric-unavailable" and unlocking with "biometric-failed".
namespace platform {
bool available();
support::Status enroll(std::string_view service, std::string_view reference,
                       std::span<const std::uint8_t> key);
support::Status remove(std::string_view service, std::string_view reference);
support::Result<support::SecretBytes> unlock(std::string_view service, std::string_view reference);
}  // namespace platform

// `Biometrics` over the functions of `platform`.
std::shared_ptr<Biometrics> system_biometrics();

}  // namespace kestrovan::biometrics
