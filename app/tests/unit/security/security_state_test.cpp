/*
 * Tests the state behind the security commands: how it opens, what its status reports, and how the
 * guard around vault work decides. Guarded work goes in through with_access, which first refuses a
 * failed, locked or restore-pending vault, then runs the work and hands back its result, and
 * announces a needed backup when something was written. Password attempts pass a throttle, and
 * published changes move a revision that the page can compare. Tests that reopen a folder must
 * first destroy the instance holding it, because a second one gets "vault-in-use".
 */
#include <gtest/gtest.h>

#include "fixtures/catalogue_record.hpp"
#include "fixtures/secret_service_harness.hpp"

namespace security_state_test {

using namespace security_test;
using kestrovan_vault::Vault;
using security::Clock;

namespace {

class SecurityStateTest : public SecurityTest {};

TEST_F(SecurityStateTest, FreshDataFolderOpensUnlockedWithoutPassword) {
    auto& security = start();
    // Fixed because the status is compared as complete text further down.
    touch_->is_available = false;
    auto status = security::security_status(security);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->dump(),
              R"({"revision":0,"locked":false,"protected":false,"biometricEnabled":false,)"
              R"("biometricAvailable":false,"keyStore":"file","error":null})");
    // No key store: the device key lies beside the vault file.
    EXPECT_TRUE(fs::exists(vault_folder() / "device.key"));
    EXPECT_EQ(envelope_on_disk().protection.kind, kestrovan_vault::ProtectionKind::device);
    EXPECT_TRUE(security.unlocked());
    EXPECT_TRUE(recorder_->event_names().empty());
}

// The page reads the status by the catalogue's record; the writer keeps to it, field by field.
TEST(SecurityStatusRecord, WritesTheCatalogueFieldsInOrder) {
    auto fields = kestrovan::fixtures::record_members("SecurityStatus");
    // An empty list would make the comparison below worthless, since two empty lists are equal.
    ASSERT_FALSE(fields.empty());
    // Run with and without a key store, because an absent value still has to be written as a
    // field; leaving it out would shorten the record the page expects.
    for (auto key_store : {std::optional<std::string>(), std::optional<std::string>("file")}) {
        security::Status status;
        status.key_store = key_store;
        EXPECT_EQ(kestrovan::fixtures::written_members(status.to_json()), fields);
    }
}

TEST_F(SecurityStateTest, StatusReportsTouchIdAvailabilityEachTime) {
    auto& security = start();
    // Flipped between two reads of the same instance: the availability is asked for on each status
    // and not remembered from the opening.
    touch_->is_available = true;
    EXPECT_TRUE(security::security_status(security).value()["biometricAvailable"].get<bool>());
    touch_->is_available = false;
    EXPECT_FALSE(security::security_status(security).value()["biometricAvailable"].get<bool>());
}

TEST_F(SecurityStateTest, UnnameableFolderIsRecordedAndTouchesNothing) {
    auto environment = this->environment();
    environment.vault_directory = []() -> support::Result<fs::path> {
        return support::fail("vault-unavailable");
    };
    // Construction does not fail along with the folder. The error is kept, shown in the status
    // next to a locked vault, and returned by the guard, and no vault folder is created on the
    // way.
    Security security(std::move(environment));
    auto status = security::security_status(security).value();
    EXPECT_TRUE(status["locked"].get<bool>());
    EXPECT_EQ(status["error"], "vault-unavailable");
    EXPECT_EQ(error_of(security.with_access([](Vault&) {})), "vault-unavailable");
    EXPECT_FALSE(fs::exists(vault_folder()));
}

TEST_F(SecurityStateTest, SecondInstanceOnTheSameFolderReportsInUse) {
    auto& first = start();
    Security second(environment());
    auto status = security::security_status(second).value();
    // A failed opening reads as locked with an error. The protection and key store stay at false
    // and null, as this instance never opened the vault that could tell.
    EXPECT_EQ(status.dump(),
              R"({"revision":0,"locked":true,"protected":false,"biometricEnabled":false,)"
              R"("biometricAvailable":true,"keyStore":null,"error":"vault-in-use"})");
    EXPECT_EQ(error_of(second.with_access([](Vault&) {})), "vault-in-use");
    EXPECT_FALSE(second.unlocked());
    // The first keeps working.
    auto put = first.with_access([](Vault& vault) {
        return vault.put("name", support::SecretBytes(kestrovan_vault::as_bytes("value")));
    });
    EXPECT_TRUE(put) << error_of(put);
}

TEST_F(SecurityStateTest, GuardRefusesInOrder) {
    // Locked comes before a pending restore.
    {
        auto& security = start();
        protect(security, "correct horse");
        ASSERT_TRUE(security::security_lock(security));
        // The open instance has to let go of the folder before its files are altered and a new one
        // opens it. The reference taken above must not be used after this.
        security_.reset();
        forge_pending_restore(vault_folder(), "correct horse");
        auto& reopened = start();
        EXPECT_EQ(error_of(reopened.with_access([](Vault&) {})), "vault-locked");
        EXPECT_FALSE(reopened.unlocked());
        // Unlocking succeeds although a restore is pending. The guard then moves on to its next
        // reason, and unlocked() stays false because it asks whether guarded work could run, not
        // just whether the password was accepted.
        ASSERT_TRUE(security::security_unlock(reopened, secret("correct horse")));
        EXPECT_EQ(error_of(reopened.with_access([](Vault&) {})), "backup-pending");
        EXPECT_FALSE(reopened.unlocked());
    }
}

TEST_F(SecurityStateTest, PendingRestoreRefusesGuardedWork) {
    start();
    security_.reset();
    forge_pending_restore(vault_folder());
    auto& security = start();
    bool ran = false;
    // The flag proves that the work was not started at all, rather than run and its result
    // discarded.
    EXPECT_EQ(error_of(security.with_access([&](Vault&) { ran = true; })), "backup-pending");
    EXPECT_FALSE(ran);
    EXPECT_TRUE(recorder_->event_names().empty());
}

TEST_F(SecurityStateTest, GuardPassesResultsAndErrorsThrough) {
    auto& security = start();
    // A plain return value comes back wrapped in a result, while work that already returns a
    // result is not wrapped twice: its value and its error code arrive unchanged.
    auto plain = security.with_access([](Vault&) { return 7; });
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, 7);
    auto value = security.with_access(
        [](Vault&) -> support::Result<std::string> { return std::string("ok"); });
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, "ok");
    auto refused = security.with_access(
        [](Vault&) -> support::Result<int> { return support::fail("credential-unavailable"); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "credential-unavailable");
}

TEST_F(SecurityStateTest, BackupNeededFollowsWritesOnce) {
    auto& security = start();
    auto write = [](Vault& vault, const char* name) {
        return vault.put(name, support::SecretBytes(kestrovan_vault::as_bytes("v")));
    };
    // The event belongs to the guarded call and not to the single write, so two writes give one
    // event. A write followed by a failure still gives one, because the record "c" was stored
    // before the work reported its error. A read, or a put refused for its 129-character name,
    // changes nothing and gives none.
    struct Case {
        const char* what;
        std::function<support::Status(Vault&)> work;
        std::size_t events;
    } cases[] = {
        {"two writes",
         [&](Vault& v) -> support::Status {
             (void)write(v, "a");
             return write(v, "b");
         },
         1},
        {"write then failure",
         [&](Vault& v) -> support::Status {
             (void)write(v, "c");
             return support::fail("credential-unavailable");
         },
         1},
        {"read only",
         [](Vault& v) -> support::Status {
             (void)v.get("a");
             return {};
         },
         0},
        {"failed write",
         [](Vault& v) -> support::Status { return v.put(std::string(129, 'x'), std::nullopt); }, 0},
    };
    for (auto& c : cases) {
        recorder_->forget();
        (void)security.with_access(c.work);
        EXPECT_EQ(recorder_->count("automatic-backup-needed"), c.events) << c.what;
        // The total equals the count of backup events, so guarded work announces nothing else, not
        // even a new security state.
        EXPECT_EQ(recorder_->event_names().size(), c.events) << c.what;
    }
}

TEST_F(SecurityStateTest, WorkThatThrowsMakesTheStateUnusableForGood) {
    auto& security = start();
    // The exception does not leave with_access. It becomes an error, and its own text is dropped
    // in favour of the general code, since after an interrupted step the state can no longer be
    // relied on.
    auto thrown = security.with_access([](Vault&) -> int { throw std::runtime_error("fault"); });
    EXPECT_FALSE(thrown);
    EXPECT_EQ(thrown.error(), "vault-unavailable");
    EXPECT_EQ(error_of(security::security_status(security)), "vault-unavailable");
    EXPECT_EQ(error_of(security.with_access([](Vault&) {})), "vault-unavailable");
    EXPECT_EQ(error_of(security::security_lock(security)), "vault-unavailable");
    // The unusable state is reported ahead of any look at the password, and there is no way back
    // within this instance.
    EXPECT_EQ(error_of(security::security_unlock(security, secret("x"))), "vault-unavailable");
    EXPECT_FALSE(security.unlocked());
}

TEST_F(SecurityStateTest, ThrottleLetsOneAttemptThroughPerWindow) {
    support::set_delay_scale_for_tests(0.5);  // a 500 ms window
    auto& security = start();
    auto attempt = [&] {
        return error_of(security::security_unlock(security, secret("whatever")));
    };
    // Taken before the first attempt and used for both sleeps, so they aim at fixed points and
    // delays in between do not add up.
    auto first = Clock::now();
    // The vault has no password, so an accepted attempt answers the vault's own code.
    EXPECT_EQ(attempt(), "vault-password-required");
    EXPECT_EQ(attempt(), "vault-rate-limited");
    // Half of the window has passed. If this refused attempt started a new window, that would last
    // until about 750 ms, and the attempt at 600 ms would fail.
    std::this_thread::sleep_until(first + std::chrono::milliseconds(250));
    EXPECT_EQ(attempt(), "vault-rate-limited");
    // The refused attempts did not push the window: 600 ms after the first it is open.
    std::this_thread::sleep_until(first + std::chrono::milliseconds(600));
    EXPECT_EQ(attempt(), "vault-password-required");
}

TEST_F(SecurityStateTest, RevisionMovesOnlyWhenPublished) {
    auto& security = start();
    protect(security, "correct horse");
    // The starting value is read instead of assumed, because protecting the vault publishes too.
    // With a start of 1, locking gives 2 and unlocking 3, while the repeated read in between
    // leaves it alone.
    auto first = security::security_status(security).value()["revision"].get<std::uint64_t>();
    EXPECT_EQ(security::security_status(security).value()["revision"], first);
    ASSERT_TRUE(security::security_lock(security));
    EXPECT_EQ(security::security_status(security).value()["revision"], first + 1);
    ASSERT_TRUE(security::security_unlock(security, secret("correct horse")));
    EXPECT_EQ(security::security_status(security).value()["revision"], first + 2);
    // Each publish announced exactly the status it returned.
    auto events = recorder_->events;
    // Stops the test here if nothing was recorded, as taking the last element of an empty list is
    // undefined.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().first, "security-state");
    EXPECT_EQ(events.back().second, security::security_status(security).value());
}

}  // namespace

}  // namespace security_state_test
