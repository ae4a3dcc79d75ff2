// Fuzz target: minisign public-key and signature files, plain and as base64. An input may
// hold a key file, a signature file and the signed message parted by NUL bytes; when both
// files read, the signature is checked over the message.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "updates/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrovan::updates;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    (void)minisign::read_public_key(input);
    (void)minisign::read_signature(input);
    (void)minisign::read_public_key_base64(input);
    (void)minisign::read_signature_base64(input);

    auto first = input.find('\0');
    if (first == std::string_view::npos) return 0;
    auto second = input.find('\0', first + 1);
    if (second == std::string_view::npos) return 0;
    auto key = minisign::read_public_key(input.substr(0, first));
    auto signature = minisign::read_signature(input.substr(first + 1, second - first - 1));
    if (!key || !signature) return 0;
    (void)minisign::verify(*key, *signature, std::span(data + second + 1, size - second - 1));
    return 0;
}
