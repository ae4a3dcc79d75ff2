/*
 * Thin adapter that puts the virtual interface over the free functions of `platform`, so callers
 * hold a shared object while the build decides which implementation answers.
 */
#include "biometrics/biometrics.hpp"

namespace kestrovan::biometrics {

namespace {

// Holds no state and caches nothing: `available()` goes to the platform on each call, and errors
// pass through unchanged.
class SystemBiometrics final : public Biometrics {
  public:
    bool available() override { return platform::available(); }
    support::Status enroll(std::string_view service, std::string_view reference,
                           std::span<const std::uint8_t> key) override {
        return platform::enroll(service, reference, key);
    }
    support::Status remove(std::string_view service, std::string_view reference) override {
        return platform::remove(service, reference);
    }
    support::Result<support::SecretBytes> unlock(std::string_view service,
                                                 std::string_view reference) override {
        return platform::unlock(service, reference);
    }
};

}  // namespace

// Each call makes a new object; since none has state, they are interchangeable.
std::shared_ptr<Biometrics> system_biometrics() {
    return std::make_shared<SystemBiometrics>();
}

}  // namespace kestrovan::biometrics
