// Fuzz target: the credential record, as the vault stores it and as a command's arguments
// carry its parts. A stored record that reads writes back and reads the same.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "credentials/records.hpp"
#include "kestrovan/support/strict_json.hpp"

#include "core/arguments.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrovan::credentials;
    if (auto record = read_record({data, size})) {
        auto text = write_record(*record);
        if (text) {
            auto back = read_record(text->span());
            if (!back || !(back->identity == record->identity) ||
                back->secrets.password.view() != record->secrets.password.view() ||
                back->secrets.passphrase.view() != record->secrets.passphrase.view() ||
                back->secrets.sudo_password.view() != record->secrets.sudo_password.view())
                std::abort();
        }
    }
    // Read as the page's calls are read.
    auto parsed = kestrovan::support::parse_bounded({reinterpret_cast<const char*>(data), size});
    if (!parsed) return 0;
    nlohmann::json& value = *parsed;
    (void)Identity::from_json(value);
    (void)Secrets::from_json(value);
    auto copy = value;
    (void)Secrets::take(copy);
    kestrovan::platform::Call call;
    call.name = "credential_save";
    call.args = nlohmann::json::object({{"secrets", std::move(value)}});
    // As the command's argument reader takes it.
    (void)kestrovan::dispatch::read(call, kestrovan::dispatch::Key<Secrets>{"secrets"});
    return 0;
}
