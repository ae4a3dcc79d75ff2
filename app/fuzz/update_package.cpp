// Fuzz target: the ustar reader of update packages. Every entry it gives back must have a
// clean relative name, lie inside the archive and be unique.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "updates/package.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrovan::updates;
    auto entries = package::read(std::span(data, size));
    if (!entries) return 0;
    std::set<std::string> names;
    for (const auto& entry : *entries) {
        const std::string& path = entry.path;
        if (path.empty() || path.front() == '/' || path.back() == '/' ||
            path.find("//") != std::string::npos || !names.insert(path).second)
            __builtin_trap();
        if (path == ".." || path.starts_with("../") || path.ends_with("/..") ||
            path.find("/../") != std::string::npos)
            __builtin_trap();
        if (!entry.bytes.empty() &&
            (entry.bytes.data() < data || entry.bytes.data() + entry.bytes.size() > data + size))
            __builtin_trap();
        if (entry.folder && !entry.bytes.empty()) __builtin_trap();
    }
    return 0;
}
