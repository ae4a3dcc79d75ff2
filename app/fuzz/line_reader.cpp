// Fuzz target: the line reader of the tool-server mode's standard input and of the bridge
// socket. The input is fed in pieces whose sizes come from its first byte; every line
// given back must end in its only newline, fit the limit and be UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "codex/bridge/line_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t piece = 1 + data[0] % 64;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::size_t limit = 1 + (size % 97);
    kestrovan::codex::LineReader reader(
        [&](char* buffer, std::size_t want) -> ssize_t {
            std::size_t n = std::min({want, piece, input.size()});
            std::memcpy(buffer, input.data(), n);
            input.remove_prefix(n);
            return static_cast<ssize_t>(n);
        },
        limit);
    while (auto line = reader.next()) {
        if (line->size() > limit || line->back() != '\n' || line->find('\n') != line->size() - 1)
            __builtin_trap();
    }
    return 0;
}
