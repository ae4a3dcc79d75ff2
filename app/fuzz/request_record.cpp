// Fuzz target: the connection request record of "ssh_connect", read from a command's
// arguments in its object and array forms, directly and through the dispatcher.
#include <cstdint>
#include <cstdlib>

#include "sessions/request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrovan;
    auto value = nlohmann::json::parse(data, data + size, nullptr, false);
    if (value.is_discarded()) return 0;
    auto read = Request::from_json(value);
    auto copy = value;
    auto taken = Request::take(copy);
    // Taking the secrets out must not change whether the record reads.
    if (bool(read) != bool(taken)) std::abort();
    platform::Call call;
    call.name = "ssh_connect";
    call.args = nlohmann::json::object({{"request", std::move(value)}});
    (void)Request::from_command(call);
    return 0;
}
