// Fuzz target: the ustar reader of update packages, the reader of the version a package
// carries and the reader of an application folder's marker. Every entry the archive reader
// gives back must have a clean relative name, lie inside the archive and be unique; a
// version comes only from an archive the reader takes, and reads back the same from its
// text; every entry a marker lists must be clean, its folders listed too, and its program a
// listed file.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "updates/package.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrovan::updates;
    auto contents =
        package::read_contents(std::string_view(reinterpret_cast<const char*>(data), size));
    if (contents) {
        if (!contents->files.contains(contents->program)) __builtin_trap();
        for (const auto* set : {&contents->files, &contents->folders})
            for (const auto& path : *set) {
                if (path.empty() || path.front() == '/' || path.back() == '/' ||
                    path.find("//") != std::string::npos || path == package::kContentsName)
                    __builtin_trap();
                for (auto at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1))
                    if (!contents->folders.contains(path.substr(0, at))) __builtin_trap();
            }
    }
    auto entries = package::read(std::span(data, size));
    auto version = package::read_version(std::span(data, size));
    if (version) {
        auto again = parse_semver(to_string(*version));
        if (!entries || !again || *again != *version || again->build != version->build)
            __builtin_trap();
    }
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
