// Fuzz target: the vault file's readers (the envelope, its boxes and protection, the version
// probe) and the records plaintext. What a reader accepts must write and read back the same.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "kestrovan/vault/format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrovan_vault;
    std::span<const std::uint8_t> bytes(data, size);
    (void)read_format_version(bytes);
    (void)read_sealed(bytes);
    (void)read_protection(bytes);
    if (auto envelope = read_envelope(bytes)) {
        auto text = write_envelope(*envelope);
        if (text) {
            auto back = read_envelope(as_bytes(*text));
            if (!back || !(*back == *envelope)) std::abort();
        }
    }
    if (auto records = read_records(bytes)) {
        auto text = write_records(*records);
        if (text) {
            auto back = read_records(text->span());
            if (!back || back->size() != records->size()) std::abort();
        }
    }
    return 0;
}
