/*
 * Stores, loads and removes one device key per vault id through libsecret's blocking calls. The
 * service name held by the object and the vault id as account together select the item. Creating a
 * key first goes through the load path, so the error code chosen there decides whether a store may
 * follow. The separate probe at the end tests the service itself and records a success in the
 * process-wide flag.
 */
#include "device_keys/system_device_keys.hpp"

#include <libsecret/secret.h>

#include "device_keys/secret_service.hpp"
#include "kestrovan/vault/errors.hpp"

namespace kestrovan::device_keys {

namespace code = kestrovan_vault::code;
using kestrovan_vault::fail;
using kestrovan_vault::SecretBytes;

namespace {

constexpr const char* kLabel = "Kestrovan automatic unlock";
constexpr const char* kContentType = "application/octet-stream";

// Items are matched by service and account only, whatever schema wrote them.
const SecretSchema* schema() {
    // Built once and kept for the life of the process, so the returned pointer stays valid across
    // calls.
    static const SecretSchema value = service_account_schema("kestrovan.DeviceKey");
    return &value;
}

}  // namespace

kestrovan_vault::Result<SecretBytes> SystemDeviceKeys::load(std::string_view vault_id) {
    const std::string account(vault_id);
    ErrorHolder error;
    ValueHolder found;
    found.value =
        secret_password_lookup_binary_sync(schema(), nullptr, &error.error, "service",
                                           service_.c_str(), "account", account.c_str(), nullptr);
    // The error is tested before the null value because a failed lookup also gives null. Reported
    // as a missing key, an unreachable service would let `create` go on to store.
    if (error.error) return fail(code::device_unavailable);
    if (!found.value) return fail(code::device_key_missing);
    gsize length = 0;
    const gchar* bytes = secret_value_get(found.value, &length);
    // Exactly `key_size` bytes are accepted; a shorter or longer item is a mismatch, not a missing
    // key.
    if (!bytes || length != kestrovan_vault::key_size) return fail(code::device_key_mismatch);
    return SecretBytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes), length));
}

kestrovan_vault::Status SystemDeviceKeys::create(std::string_view vault_id,
                                                 std::span<const std::uint8_t> key) {
    if (key.size() != kestrovan_vault::key_size) return fail(code::device_key_mismatch);
    auto existing = load(vault_id);
    if (existing) return fail(code::device_key_exists);
    // Only a definite "missing" lets the store proceed. An item of the wrong length or an
    // unreachable service ends here with its own error, since storing under the same attributes
    // would replace what is there.
    if (existing.error() != code::device_key_missing) return fail(std::move(existing).error());

    const std::string account(vault_id);
    ValueHolder value;
    // The length is passed explicitly because a binary key may contain zero bytes.
    value.value = secret_value_new(reinterpret_cast<const gchar*>(key.data()),
                                   static_cast<gssize>(key.size()), kContentType);
    ErrorHolder error;
    gboolean stored = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, kLabel, value.value, nullptr, &error.error, "service",
        service_.c_str(), "account", account.c_str(), nullptr);
    if (!stored || error.error) return fail(code::device_unavailable);
    return {};
}

kestrovan_vault::Status SystemDeviceKeys::remove(std::string_view vault_id) {
    const std::string account(vault_id);
    ErrorHolder error;
    secret_password_clear_sync(schema(), nullptr, &error.error, "service", service_.c_str(),
                               "account", account.c_str(), nullptr);
    // The call's boolean result is ignored on purpose: it is also false when nothing matched,
    // which counts as success here.
    if (error.error) return fail(code::device_unavailable);
    return {};
}

bool secret_service_answers() {
    // A search that matches nothing answers without error exactly when a service is there.
    ErrorHolder error;
    ValueHolder found;
    found.value = secret_password_lookup_binary_sync(
        schema(), nullptr, &error.error, "service", "kestrovan.probe", "account", "probe", nullptr);
    if (error.error) return false;
    answered_once() = true;
    return true;
}

}  // namespace kestrovan::device_keys
