// Small pieces shared by everything that talks to the Secret Service through libsecret.
#pragma once

#include <glib.h>
#include <libsecret/secret.h>

#include <atomic>

namespace kestrovan::device_keys {

// A schema of items found by their "service" and "account" attributes.
inline SecretSchema service_account_schema(const char* name) {
    SecretSchema s{};
    s.name = name;
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
}

// Whether a Secret Service has answered this process. Once one has, its absence later is
// a key store that is briefly unreachable, not a session without any key store.
inline std::atomic<bool>& answered_once() {
    static std::atomic<bool> answered{false};
    return answered;
}

// Frees the error a libsecret call reported, if any.
struct ErrorHolder {
    GError* error = nullptr;
    ErrorHolder() = default;
    ErrorHolder(const ErrorHolder&) = delete;
    ErrorHolder& operator=(const ErrorHolder&) = delete;
    ~ErrorHolder() {
        if (error) g_error_free(error);
    }
};

// Releases a looked-up secret value.
struct ValueHolder {
    SecretValue* value = nullptr;
    ValueHolder() = default;
    ValueHolder(const ValueHolder&) = delete;
    ValueHolder& operator=(const ValueHolder&) = delete;
    ~ValueHolder() {
        if (value) secret_value_unref(value);
    }
};

}  // namespace kestrovan::device_keys
