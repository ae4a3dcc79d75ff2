/*
 * Reads and deletes the older credential items through libsecret's blocking calls. Both operations
 * first probe the session bus, then ask the Secret Service, and sort failures by the process-wide
 * answered_once flag: before any answer a missing service means there are no items, afterwards it
 * means they are unavailable. A call that ends without an error sets the flag, which migrate reads
 * through key_store_present after an empty read.
 */
#include "credentials/legacy_store.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <string>

#include "credentials/records.hpp"
#include "device_keys/secret_service.hpp"

namespace kestrovan::credentials::legacy {

namespace {

using support::fail;

// Built on the first call and kept for the life of the process, so the returned pointer stays
// valid.
const SecretSchema* schema() {
    static const SecretSchema value = device_keys::service_account_schema(kSchemaName);
    return &value;
}

using device_keys::ErrorHolder;
using device_keys::ValueHolder;

// No session bus, or a bus on which no Secret Service runs or can be started.
bool service_missing(const GError* error) {
    // GError codes are numbered per domain, so the code means nothing until the domain is known.
    if (error->domain != G_DBUS_ERROR) return false;
    switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
            return true;
        default:
            return false;
    }
}

// A session in which no Secret Service has ever answered has no older key store, so no
// older item can exist; one that answered before and is gone now is only unreachable.
bool no_key_store(const GError* error) {
    return service_missing(error) && !device_keys::answered_once();
}

// Fails when no session bus connection can be had, which lets callers settle that case before
// libsecret is asked.
bool session_bus_reachable() {
    ErrorHolder error;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error.error);
    if (!bus) return false;
    // Drops just the reference taken above; GLib shares the session connection with its other
    // users.
    g_object_unref(bus);
    return true;
}

}  // namespace

bool key_store_present() {
    return device_keys::answered_once();
}

support::Result<std::optional<support::SecretBytes>> read_item(std::string_view service,
                                                               std::string_view account) {
    if (!session_bus_reachable()) {
        if (device_keys::answered_once()) return fail(kUnavailable);
        return std::optional<support::SecretBytes>();
    }
    // libsecret takes NUL-terminated strings, which a string_view does not promise.
    const std::string service_text(service);
    const std::string account_text(account);
    ErrorHolder error;
    ValueHolder found;
    found.value = secret_password_lookup_binary_sync(schema(), nullptr, &error.error, "service",
                                                     service_text.c_str(), "account",
                                                     account_text.c_str(), nullptr);
    if (error.error) {
        // An error from a bus without the service, before any answer, counts as no item; a locked
        // store or a refused request does not, and fails.
        if (no_key_store(error.error)) return std::optional<support::SecretBytes>();
        return fail(kUnavailable);
    }
    // Set even when no item was found: an empty result without an error is an answer too, and lets
    // migrate record that this server has nothing to move.
    device_keys::answered_once() = true;
    if (!found.value) return std::optional<support::SecretBytes>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(found.value, &length);
    // An item that exists but gives no bytes is a failure, since reporting no item would let
    // migrate write it off for good.
    if (!bytes) return fail(kUnavailable);
    // The bytes belong to found.value and end at length, not at a NUL.
    return std::optional<support::SecretBytes>(
        support::SecretBytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes), length)));
}

support::Status delete_item(std::string_view service, std::string_view account) {
    if (!session_bus_reachable()) {
        if (device_keys::answered_once()) return fail(kUnavailable);
        return {};
    }
    const std::string service_text(service);
    const std::string account_text(account);
    ErrorHolder error;
    // The returned boolean is ignored: false without an error means that nothing matched, which
    // counts as deleted.
    secret_password_clear_sync(schema(), nullptr, &error.error, "service", service_text.c_str(),
                               "account", account_text.c_str(), nullptr);
    if (error.error) {
        if (no_key_store(error.error)) return {};
        return fail(kUnavailable);
    }
    device_keys::answered_once() = true;
    return {};
}

}  // namespace kestrovan::credentials::legacy
