// Fuzz target: the agent's "config.toml" as it may stand when the application writes its
// entry: whatever the text, installing either refuses it or leaves a file that reads as TOML,
// names our socket, passes on the session's variables and needs no second refresh, and
// removing the entry again leaves TOML.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "codex/agent/files.hpp"

namespace {

namespace fs = std::filesystem;

const std::string kSocket = "/run/user/1000/kestrovan-mcp-ab12/mcp.sock";
const std::string kEarlier = "/tmp/kestrovan-mcp-ab12/mcp.sock";

// The agent home of this process, removed when it ends.
struct Folder {
    fs::path path = fs::temp_directory_path() / ("codex-entry-" + std::to_string(::getpid()));
    Folder() { fs::create_directories(path); }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const fs::path& folder() {
    static const Folder made;
    return made.path;
}

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrovan::codex;
    const fs::path config = folder() / "config.toml";
    std::ofstream(config, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    const std::vector<std::string> earlier{kEarlier};
    if (!edit_config(config, kSocket, "/opt/kestrovan/kestrovan", true, earlier)) return 0;
    const std::string installed = contents(config);
    auto read = read_config(config);
    if (!read || !entry_current(read->document, kSocket)) __builtin_trap();
    if (!edit_config(config, kSocket, "/opt/kestrovan/kestrovan", true, earlier) ||
        contents(config) != installed)
        __builtin_trap();
    if (!edit_config(config, kSocket, "/opt/kestrovan/kestrovan", false, earlier) ||
        !read_config(config))
        __builtin_trap();
    return 0;
}
