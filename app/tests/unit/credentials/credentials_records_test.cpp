// Credential records: their JSON forms, the identity rules, the record name and the
// choice of the sudo password.
#include <gtest/gtest.h>

#include "credentials/credentials.hpp"

namespace credentials_records_test {

using namespace kestrovan;
using credentials::Identity;
using credentials::Secrets;
using support::SecretString;
using namespace std::string_view_literals;

namespace {

// Only a view of the text, which has to outlive the bytes returned.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A valid identity without a WireGuard profile, from which the limit cases each change one thing.
Identity sample() {
    return Identity{std::nullopt, "example.test", 22, "alice", "password", ""};
}

// Turns a status into one string, so a single comparison covers success and failure and a mismatch
// prints the actual error.
std::string error_of(const support::Status& status) {
    return status ? "<ok>" : status.error();
}

TEST(CredentialRecords, WrittenCompactInDeclarationOrderAndReadBack) {
    // Holds the characters that JSON has to escape (quote, backslash, newline) as well as
    // non-ASCII letters, which are expected to be written as they are.
    credentials::Record record{
        Identity{"0f8fad5b-d9cb-469f-a165-70867728950e", "h\"ost", 2222, "bob", "key", "~/id"},
        Secrets{SecretString("pa\\ss\n"sv), SecretString("ünï"sv), SecretString(""sv)}};
    auto json = credentials::write_record(record);
    ASSERT_TRUE(json);
    EXPECT_EQ(json->view(),
              R"({"identity":{"wireguardProfileId":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
              R"("host":"h\"ost","port":2222,"username":"bob","method":"key","keyPath":"~/id"},)"
              R"("secrets":{"password":"pa\\ss\n","passphrase":"ünï","sudoPassword":""}})");
    auto back = credentials::read_record(json->span());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->identity, record.identity);
    EXPECT_EQ(back->secrets.password.view(), "pa\\ss\n");
    EXPECT_EQ(back->secrets.passphrase.view(), "ünï");

    // An absent profile is written as an explicit null and not left out, though the reader takes
    // either form.
    record.identity.wireguard_profile_id.reset();
    json = credentials::write_record(record);
    ASSERT_TRUE(json);
    EXPECT_NE(json->view().find(R"({"wireguardProfileId":null,)"), std::string_view::npos);
}

// The outer record and its two parts follow different rules: an unknown key beside identity and
// secrets is skipped, while one inside either of them makes the record unreadable. Only
// wireguardProfileId may be missing. The port has to be a whole number that fits 16 bits, so 65535
// is read and 65536, 22.5 and -1 are not. White space may follow the record, but other text may
// not, nor may a byte order mark come before it.
TEST(CredentialRecords, ReadingRules) {
    const std::string secrets = R"("secrets":{"password":"p","passphrase":"","sudoPassword":""})";
    const std::string identity =
        R"("identity":{"host":"h","port":22,"username":"u","method":"password","keyPath":""})";
    struct Case {
        std::string text;
        bool readable;
    };
    // The array forms go by position and need every element: six for the identity, with null in
    // place of an absent profile, and three for the secrets. The cases with five and with two are
    // refused.
    const Case cases[] = {
        {"{" + identity + "," + secrets + "}", true},
        {"{" + secrets + "," + identity + "}", true},                         // any key order
        {"{" + identity + "," + secrets + R"(,"later":[1,{"x":2}]})", true},  // skipped
        {"{" + identity + "," + secrets + "} \n\t", true},
        {R"([[null,"h",22,"u","password",""],["p","",""]])", true},  // array forms
        {R"({"identity":["0f8fad5b-d9cb-469f-a165-70867728950e","h",65535,"u","key",""],)"
         R"("secrets":["","",""]})",
         true},
        {R"({"identity":{"wireguardProfileId":null,"host":"h","port":22,"username":"u",)"
         R"("method":"password","keyPath":""},)" +
             secrets + "}",
         true},
        {"{" + identity + "," + secrets + "}x", false},
        {"{" + identity + "," + identity + "," + secrets + "}", false},  // repeated key
        {"{" + secrets + "}", false},
        {"{" + identity + "}", false},
        {R"({"identity":{"host":"h","port":22,"username":"u","method":"password","keyPath":"",)"
         R"("extra":1},)" +
             secrets + "}",
         false},
        {R"({"identity":{"host":"h","port":65536,"username":"u","method":"password",)"
         R"("keyPath":""},)" +
             secrets + "}",
         false},
        {R"({"identity":{"host":"h","port":22.5,"username":"u","method":"password",)"
         R"("keyPath":""},)" +
             secrets + "}",
         false},
        {R"({"identity":{"host":"h","port":-1,"username":"u","method":"password","keyPath":""},)" +
             secrets + "}",
         false},
        {R"({"identity":{"host":"h","username":"u","method":"password","keyPath":""},)" + secrets +
             "}",
         false},
        {"{" + identity + R"(,"secrets":{"password":null,"passphrase":"","sudoPassword":""}})",
         false},
        {"{" + identity + R"(,"secrets":{"password":"","passphrase":""}})", false},
        {"{" + identity + R"(,"secrets":{"password":"","passphrase":"","sudoPassword":"","x":""}})",
         false},
        {R"([[null,"h",22,"u","password"],["p","",""]])", false},
        {R"([[null,"h",22,"u","password",""],["p",""]])", false},
        {"\xEF\xBB\xBF{" + identity + "," + secrets + "}", false},
    };
    for (const auto& c : cases) {
        auto read = credentials::read_record(bytes_of(c.text));
        EXPECT_EQ(read.has_value(), c.readable) << c.text;
        if (!read) {
            // Every refusal gives the same text, so a caller cannot tell a malformed record from
            // one with a bad field.
            EXPECT_EQ(read.error(), "credential-unavailable");
        }
    }
}

TEST(CredentialRecords, SecretsArgumentLeavesNoCopyInTheCall) {
    // As the command's argument reader reads it.
    auto take_secrets_argument = [](platform::Call& call) -> support::Result<credentials::Secrets> {
        // Reading takes the secrets out of the call's own arguments, which is why the helper needs
        // the call by non-const reference.
        auto read = dispatch::read(call, dispatch::Key<credentials::Secrets>{"secrets"});
        if (!read) return support::fail(std::move(read).error());
        return std::move(std::get<0>(*read));
    };
    platform::Call call;
    call.name = "credential_save";
    call.args = nlohmann::json::parse(
        R"({"secrets":{"password":"hunter22","passphrase":"","sudoPassword":"sudo!"}})");
    auto secrets = take_secrets_argument(call);
    ASSERT_TRUE(secrets);
    EXPECT_EQ(secrets->password.view(), "hunter22");
    EXPECT_EQ(secrets->sudo_password.view(), "sudo!");
    // The keys stay in the arguments with empty strings as values, so the object keeps its shape
    // after the read.
    EXPECT_EQ(call.args["secrets"]["password"], "");
    EXPECT_EQ(call.args["secrets"]["sudoPassword"], "");

    // A refused argument is wiped too.
    call.args = nlohmann::json::parse(R"({"secrets":{"password":"hunter22","passphrase":""}})");
    // The password was valid and the refusal is for the missing sudoPassword, so the wipe has to
    // cover the whole argument, including the parts that were fine.
    auto refused = take_secrets_argument(call);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "invalid args `secrets` for command `credential_save`: missing field `sudoPassword`");
    EXPECT_EQ(call.args["secrets"]["password"], "");

    call.args = nlohmann::json::object();
    // With the whole argument missing, the message speaks of a required key of the command, not of
    // a missing field as it does for an incomplete object.
    EXPECT_EQ(take_secrets_argument(call).error(),
              "invalid args `secrets` for command `credential_save`: command credential_save "
              "missing required key secrets");
}

// The longest lengths allowed are 253 for the host, 256 for the user name and 4096 for the key
// path, each tested at the limit and one past it. Host and user name may not be empty, but the key
// path may, even for the method "key". The method has to be exactly "password" or "key" in lower
// case.
TEST(CredentialRecords, IdentityLimits) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(Identity&);
        bool valid;
    };
    const Case cases[] = {
        {"sample", [](Identity&) {}, true},
        {"host 253", [](Identity& i) { i.host.assign(253, 'h'); }, true},
        {"host 254", [](Identity& i) { i.host.assign(254, 'h'); }, false},
        {"host empty", [](Identity& i) { i.host.clear(); }, false},
        {"username 256", [](Identity& i) { i.username.assign(256, 'u'); }, true},
        {"username 257", [](Identity& i) { i.username.assign(257, 'u'); }, false},
        {"username empty", [](Identity& i) { i.username.clear(); }, false},
        {"keyPath 4096", [](Identity& i) { i.key_path.assign(4096, 'k'); }, true},
        {"keyPath 4097", [](Identity& i) { i.key_path.assign(4097, 'k'); }, false},
        {"key with empty keyPath", [](Identity& i) { i.method = "key"; }, true},
        {"method capital", [](Identity& i) { i.method = "Password"; }, false},
        {"method other", [](Identity& i) { i.method = "agent"; }, false},
        {"port 0", [](Identity& i) { i.port = 0; }, false},
        {"profile upper case",
         [](Identity& i) { i.wireguard_profile_id = "0F8FAD5B-D9CB-469F-A165-70867728950E"; },
         true},
        {"profile braces",
         [](Identity& i) { i.wireguard_profile_id = "{0f8fad5b-d9cb-469f-a165-70867728950e}"; },
         true},
        {"profile urn",
         [](Identity& i) {
             // The prefix is accepted in capitals too, so its case matters no more than that of
             // the hex digits.
             i.wireguard_profile_id = "URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e";
         },
         true},
        {"profile bare",
         [](Identity& i) { i.wireguard_profile_id = "0f8fad5bd9cb469fa16570867728950e"; }, true},
        {"profile not a uuid", [](Identity& i) { i.wireguard_profile_id = "vpn"; }, false},
    };
    for (const auto& c : cases) {
        // A fresh sample for each case, so one change cannot carry over into the next and a
        // refusal comes from the named field alone.
        Identity identity = sample();
        c.change(identity);
        EXPECT_EQ(error_of(credentials::validate(identity)),
                  c.valid ? "<ok>" : "credential-unavailable")
            << c.name;
    }
}

// Upper case, missing hyphens, braces and the urn prefix all lead to the same lower-case
// hyphenated form, so one profile cannot turn into several accounts through its spelling.
TEST(CredentialRecords, AccountIsTheCanonicalUuid) {
    const std::string canonical = "0f8fad5b-d9cb-469f-a165-70867728950e";
    for (std::string id :
         {"0f8fad5b-d9cb-469f-a165-70867728950e", "0F8FAD5B-D9CB-469F-A165-70867728950E",
          "0f8fad5bd9cb469fa16570867728950e", "{0f8fad5b-d9cb-469f-a165-70867728950e}",
          "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"}) {
        auto account = credentials::account(id);
        ASSERT_TRUE(account) << id;
        EXPECT_EQ(*account, canonical);
    }
    // Nothing is trimmed or completed: an id one digit short is refused, and so is a correct one
    // with a space before it.
    for (std::string id : {std::string(), std::string("server-1"),
                           std::string("0f8fad5b-d9cb-469f-a165-70867728950"), " " + canonical})
        EXPECT_EQ(credentials::account(id).error(), "credential-unavailable") << id;
}

TEST(CredentialRecords, ServiceNameUsesTheApplicationIdentity) {
    // Only this exact id gets the extra "prototype" part. A longer id, or the same one in another
    // case, simply has the suffix added, as the next two checks show. Stored credentials are found
    // under this name, so a change to it would leave existing ones behind.
    EXPECT_EQ(credentials::service_name("com.orlenz.kestrovan"),
              "com.orlenz.kestrovan.prototype.ssh-credentials");
    EXPECT_EQ(credentials::service_name("com.orlenz.kestrovan.beta"),
              "com.orlenz.kestrovan.beta.ssh-credentials");
    EXPECT_EQ(credentials::service_name("COM.orlenz.kestrovan"),
              "COM.orlenz.kestrovan.ssh-credentials");
}

// Asking for the login password is an error unless the method is exactly "password", and this is
// judged first, so it fails even without elevation. After that, no elevation leaves the sudo
// password empty, whatever was given. With elevation it becomes the login password if that was
// asked for, and otherwise stays as given.
TEST(CredentialRecords, SudoPasswordSource) {
    struct Case {
        bool use_login;
        bool elevate;
        const char* method;
        const char* expected;  // the sudo password afterwards, or the error
        bool fails;
    };
    const Case cases[] = {
        {true, true, "key", "Invalid sudo password source.", true},
        {true, false, "key", "Invalid sudo password source.", true},
        {true, true, "Password", "Invalid sudo password source.", true},
        {true, true, "password", "login", false},
        {true, false, "password", "", false},
        {false, true, "key", "given", false},
        {false, true, "password", "given", false},
        {false, false, "password", "", false},
        {false, false, "key", "", false},
    };
    for (const auto& c : cases) {
        // Passed in as the user's entry and changed in place, so "given" afterwards means it was
        // left alone.
        SecretString sudo("given"sv);
        auto applied = credentials::apply_sudo_password_source(sudo, SecretString("login"sv),
                                                               c.method, c.elevate, c.use_login);
        if (c.fails) {
            EXPECT_EQ(error_of(applied), c.expected);
            // A refusal must not alter the password that was passed in.
            EXPECT_EQ(sudo.view(), "given");
        } else {
            EXPECT_TRUE(applied);
            EXPECT_EQ(sudo.view(), c.expected);
        }
    }
}

}  // namespace

}  // namespace credentials_records_test
