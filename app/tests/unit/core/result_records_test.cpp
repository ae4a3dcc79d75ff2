// The writers of command results against the catalogue's records: the page is typed by the
// records, so each writer writes exactly their fields, in their order.
#include <gtest/gtest.h>

#include "codex/automation/operations.hpp"
#include "codex/automation/policy.hpp"
#include "core/build_profile.hpp"
#include "credentials/records.hpp"
#include "fixtures/catalogue_record.hpp"

namespace result_records_test {

using namespace kestrovan;
using fixtures::record_members;
using fixtures::written_members;

namespace {

// Both sides are lists of member names, so a field that is missing, added or out of order fails
// the comparison; the values play no part.
TEST(ResultRecords, WritersKeepToTheCatalogue) {
    codex::automation::Policy policy;
    policy.servers = {"s1"};
    policy.approved_commands["c1"] = {"f1", "fingerprint"};
    policy.server_visibility["s1"] = true;
    codex::automation::Operation operation;
    operation.result = nlohmann::json::object();
    struct Case {
        const char* record;
        std::vector<std::string> written;
    };
    // Records with optional content are written once empty and once filled, since a writer that
    // dropped empty fields, or added some only when filled, would pass with one of the two alone.
    const Case cases[] = {
        {"BuildProfile", written_members(build_profile::to_json({}))},
        {"SecretStatus", written_members(credentials::Status{}.to_json())},
        {"SecretStatus", written_members(credentials::Status{true, true, true}.to_json())},
        {"CodexPolicy", written_members(codex::automation::Policy{}.to_value())},
        {"CodexPolicy", written_members(policy.to_value())},
        {"CodexOperation", written_members(codex::automation::to_json({}))},
        {"CodexOperation", written_members(codex::automation::to_json(operation))},
    };
    for (const auto& c : cases) {
        auto fields = record_members(c.record);
        // Guards the comparison below: with an empty list from the catalogue, a writer that wrote
        // nothing would count as correct.
        ASSERT_FALSE(fields.empty()) << c.record;
        EXPECT_EQ(c.written, fields) << c.record;
    }
}

}  // namespace

}  // namespace result_records_test
