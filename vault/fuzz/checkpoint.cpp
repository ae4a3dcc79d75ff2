// Fuzz target: the automatic checkpoint file's reader and its verification. A checkpoint
// that verifies must write out again to text that verifies to the same envelope.
#include <cstdint>
#include <span>

#include "kestrovan/vault/automatic.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrovan_vault;
    std::span<const std::uint8_t> text(data, size);
    if (auto parsed = automatic::read_checkpoint(text)) (void)automatic::write_body(parsed->body);
    auto body = automatic::verify(text);
    if (!body) return 0;
    auto written = automatic::write_checkpoint(*body);
    if (!written) __builtin_trap();
    auto back = automatic::verify(written->span());
    if (!back || !(back->envelope == body->envelope) || back->present != body->present ||
        back->source != body->source)
        __builtin_trap();
    return 0;
}
