#include "credentials/legacy_store.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <string>

#include "credentials/records.hpp"
#include "device_keys/secret_service.hpp"

namespace kestrovan::credentials::legacy {

namespace {

using support::fail;

const SecretSchema* schema() {
    static const SecretSchema value = device_keys::service_account_schema(kSchemaName);
    return &value;
}

using device_keys::ErrorHolder;
using device_keys::ValueHolder;

// No session bus, or a bus on which no Secret Service runs or can be started: then no
// older item can exist here, which is not a failure of the key store.
bool no_secret_service(const GError* error) {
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

bool session_bus_reachable() {
    ErrorHolder error;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error.error);
    if (!bus) return false;
    g_object_unref(bus);
    return true;
}

}  // namespace

support::Result<std::optional<support::SecretBytes>> read_item(std::string_view service,
                                                               std::string_view account) {
    if (!session_bus_reachable()) return std::optional<support::SecretBytes>();
    const std::string service_text(service);
    const std::string account_text(account);
    ErrorHolder error;
    ValueHolder found;
    found.value = secret_password_lookup_binary_sync(schema(), nullptr, &error.error, "service",
                                                     service_text.c_str(), "account",
                                                     account_text.c_str(), nullptr);
    if (error.error) {
        if (no_secret_service(error.error)) return std::optional<support::SecretBytes>();
        return fail(kUnavailable);
    }
    if (!found.value) return std::optional<support::SecretBytes>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(found.value, &length);
    if (!bytes) return fail(kUnavailable);
    return std::optional<support::SecretBytes>(
        support::SecretBytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes), length)));
}

support::Status delete_item(std::string_view service, std::string_view account) {
    if (!session_bus_reachable()) return {};
    const std::string service_text(service);
    const std::string account_text(account);
    ErrorHolder error;
    secret_password_clear_sync(schema(), nullptr, &error.error, "service", service_text.c_str(),
                               "account", account_text.c_str(), nullptr);
    if (error.error && !no_secret_service(error.error)) return fail(kUnavailable);
    return {};
}

}  // namespace kestrovan::credentials::legacy
