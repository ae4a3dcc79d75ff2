// The move of older key-store credentials while the Secret Service goes away: a server
// asked about then must not be marked as having nothing to move.
#include <gtest/gtest.h>

#include "credentials/commands.hpp"
#include "fixtures/older_credentials.hpp"
#include "fixtures/secret_service.hpp"
#include "fixtures/secret_service_harness.hpp"
#include "kestrovan/support/uuid.hpp"

using namespace security_test;
using older_credentials::older_record;
using older_credentials::store_older_item;
using secret_service_fixture::PrivateSecretService;

namespace {

class MigrationOwnBusTest : public SecurityTest {
  protected:
    static std::string error_of(const credentials::Reply& reply) {
        return reply ? std::string("<ok>") : reply.error();
    }
};

TEST_F(MigrationOwnBusTest, ASecretServiceStoppedDuringTheMigrationFailsAndWritesNothing) {
    PrivateSecretService service(PrivateSecretService::Keyring::unlocked);
    const std::string first = support::new_uuid_v4();
    const std::string second = support::new_uuid_v4();
    const std::string without_item = support::new_uuid_v4();
    store_older_item(first, older_record("first"));
    store_older_item(second, older_record("second"));
    start();

    ASSERT_EQ(error_of(credentials::credential_migrate(*security_, {first})), "<ok>");
    EXPECT_EQ(record(first), older_record("first"));

    // The desktop's key store goes away in the middle of the page's migration.
    service.stop_keyring();
    ASSERT_TRUE(service.wait_for_no_owner("org.freedesktop.secrets"));
    EXPECT_EQ(error_of(credentials::credential_migrate(*security_, {second, without_item})),
              "credential-unavailable");
    EXPECT_EQ(record(second), "<missing>");
    EXPECT_EQ(record("legacy-pending:" + second), "<missing>");
    EXPECT_EQ(record(without_item), "<missing>");
}

}  // namespace
