// Touch ID on and off, and unlocking with it.
#include "kestrovan/support/uuid.hpp"
#include "security/commands.hpp"

namespace kestrovan::security {

namespace {

biometrics::Biometrics* biometrics_of(const Environment& environment) {
    return environment.biometrics.get();
}

}  // namespace

// Turns Touch ID on or off in one pass under the security lock. The current password must first
// yield the vault key, even for switching off. Each early return before the vault changes leaves
// the old reference in place, and the generation moves only after a change has succeeded.
Reply security_set_biometrics(Security& security, const support::SecretString& current,
                              bool enabled) {
    const auto& environment = security.environment();
    return security.locked([&](Inner& inner) -> Reply {
        if (auto allowed = inner.throttle(); !allowed) return support::fail(allowed.error());
        auto vault = inner.vault();
        if (!vault) return support::fail(std::move(vault).error());
        Vault& open = **vault;
        auto key = open.key_for_biometrics(current.view());
        if (!key) return support::fail(std::move(key).error());
        // Tested for both directions: without a biometrics object, switching off is refused as
        // well, before the vault is re-keyed.
        auto* touch = biometrics_of(environment);
        if (!touch) return support::fail(biometrics::code::unavailable);
        // Copied now because both branches below replace or drop the vault's reference, and the
        // old item can be removed only by this name.
        auto old_reference = open.biometric();
        auto service = biometric_service(environment.identifier);
        if (enabled) {
            // A fresh reference keeps the new item apart from the old one. The item is enrolled
            // first and recorded in the vault second; if recording fails, the new item is removed
            // again and the old pair still matches.
            auto reference = support::new_uuid_v4();
            if (auto enrolled = touch->enroll(service, reference, key->span()); !enrolled)
                return support::fail(enrolled.error());
            if (auto stored = open.set_biometric(reference); !stored) {
                (void)touch->remove(service, reference);
                return support::fail(stored.error());
            }
        } else {
            // Re-keying under the same password drops the reference and makes the key the
            // old item holds useless.
            if (auto rekeyed = open.set_password(current.view(), current.view()); !rekeyed)
                return support::fail(rekeyed.error());
        }
        // The old item goes last, when the vault no longer refers to it. A failure here is
        // swallowed, because the change itself has already been made.
        if (old_reference) quietly([&] { (void)touch->remove(service, *old_reference); });
        // Voids a Touch ID unlock whose prompt is still showing, since it compares this number
        // when it finishes.
        ++inner.generation;
        quietly(environment.clear_pending_keys);
        return inner.publish(environment).to_json();
    });
}

namespace {

// What an attempt carries across the prompt, while the lock is released: the item it asked for and
// the generation it started at. Both must still match when it finishes.
struct Attempt {
    std::string reference;
    std::uint64_t generation = 0;
};

// Under the lock: the tests before the prompt; the generation moves so that any change
// made while the prompt is shown voids this attempt.
support::Result<Attempt> begin_touch_id_unlock(Security& security) {
    const auto& environment = security.environment();
    return security.locked([&](Inner& inner) -> support::Result<Attempt> {
        if (auto allowed = inner.throttle(); !allowed) return support::fail(allowed.error());
        auto vault = inner.vault();
        if (!vault) return support::fail(std::move(vault).error());
        const auto& reference = (*vault)->biometric();
        if (!reference || !biometrics_of(environment))
            return support::fail(biometrics::code::unavailable);
        // The counter moves before it is copied. Starting from 7, this attempt holds 8; a second
        // attempt begun during the prompt moves it to 9, so the first one then fails and only the
        // latest can finish.
        ++inner.generation;
        quietly(environment.clear_pending_keys);
        return Attempt{*reference, inner.generation};
    });
}

// On the blocking pool with no lock held: the system shows its prompt here.
asio::awaitable<support::Result<support::SecretBytes>> read_touch_id_item(
    support::Runtime& runtime, std::shared_ptr<biometrics::Biometrics> touch, std::string service,
    std::string reference) {
    // The closure owns all it uses, and the shared pointer keeps the biometrics object alive while
    // the prompt is open on another thread.
    auto prompt = [touch = std::move(touch), service = std::move(service),
                   reference = std::move(reference)]() -> support::Result<support::SecretBytes> {
        auto bytes = touch->unlock(service, reference);
        // Whatever the cause, the caller sees the one failure code.
        if (!bytes) return support::fail(biometrics::code::failed);
        return bytes;
    };
    return blocking_work(runtime, std::move(prompt));
}

// Under the lock again: unlock only if nothing changed while the prompt was shown.
Reply finish_touch_id_unlock(Security& security, const Attempt& attempt,
                             const support::SecretBytes& key) {
    const auto& environment = security.environment();
    return security.locked([&](Inner& inner) -> Reply {
        // Compared before the vault is touched, so a stale attempt never hands over its key.
        if (inner.generation != attempt.generation) return support::fail(biometrics::code::failed);
        auto vault = inner.vault();
        if (!vault) return support::fail(std::move(vault).error());
        const auto& now = (*vault)->biometric();
        if (!now || *now != attempt.reference) return support::fail(biometrics::code::failed);
        if (auto unlocked = (*vault)->unlock_key(key.span()); !unlocked)
            return support::fail(unlocked.error());
        // Moving on again means this attempt's number is used up, and other attempts begun earlier
        // are void too.
        ++inner.generation;
        quietly(environment.clear_pending_keys);
        return inner.publish(environment).to_json();
    });
}

}  // namespace

// Joins the three stages. The attempt stays in this frame across the wait, while the lock is taken
// and released separately by the first and last stages. Only the middle stage moves to the
// blocking pool; the key it returns is used once by the last.
asio::awaitable<Reply> security_unlock_biometric(Security& security, support::Runtime& runtime) {
    auto begun = begin_touch_id_unlock(security);
    if (!begun) co_return support::fail(std::move(begun).error());
    const auto& environment = security.environment();
    auto read =
        co_await read_touch_id_item(runtime, environment.biometrics,
                                    biometric_service(environment.identifier), begun->reference);
    if (!read) co_return support::fail(std::move(read).error());
    co_return finish_touch_id_unlock(security, *begun, *read);
}

}  // namespace kestrovan::security
