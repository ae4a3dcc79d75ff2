// Fuzz target: the connection request record of "ssh_connect", read from a command's
// arguments in its object and array forms, directly and through the dispatcher.
#include <cstdint>
#include <cstdlib>

#include "kestrovan/support/strict_json.hpp"
#include "sessions/request.hpp"

#include "arguments/ssh_connect.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrovan;
    // Read as the page's calls are read.
    auto parsed = support::parse_bounded({reinterpret_cast<const char*>(data), size});
    if (!parsed) return 0;
    nlohmann::json& value = *parsed;
    auto read = Request::from_json(value);
    auto copy = value;
    auto taken = Request::take(copy);
    // Taking the secrets out must not change whether the record reads.
    if (bool(read) != bool(taken)) std::abort();
    platform::Call call;
    call.name = "ssh_connect";
    call.args = nlohmann::json::object({{"request", std::move(value)}});
    (void)arguments::SshConnect::read(call);
    return 0;
}
