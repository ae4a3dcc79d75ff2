// Fuzz target: the bridge's call parser for calls a page sends on its stream: JSON
// {"id", "cmd", "args"} turned into a call, answered with a reply frame.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bridge.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrovan::platform;
    static auto outbox = std::make_shared<Outbox>();
    static const Hooks hooks = [] {
        Hooks made;
        made.permitted = [](const std::string& label) { return label == "main"; };
        made.stream_commands = [](Call& call) {
            if (call.name == "echo") {
                call.responder.resolve(call.args);
                return true;
            }
            if (call.name == "refuse") {
                call.responder.reject(
                    "refused: " +
                    call.args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
                return true;
            }
            return false;
        };
        return made;
    }();
    // A new page each time drops the replies queued for the last one.
    const auto page = outbox->begin_page();
    handle_stream_call(size % 2 ? "main" : "other", outbox, page,
                       std::vector<std::uint8_t>(data, data + size), hooks);
    return 0;
}
