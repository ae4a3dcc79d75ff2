/*
 * Works out, creates and checks the private folder that holds the bridge socket. A hash of the
 * data folder and the home names it; runtime_folder() picks its parent, and
 * fallback_socket_folder() supplies a mkdtemp folder in /tmp when there is no such parent.
 * private_directory() is the test that the creating and choosing functions share.
 */
#include "codex/bridge/folder.hpp"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/support/siphash.hpp"

namespace kestrovan::codex {

namespace fs = std::filesystem;

// The counter keeps the component boundaries that the joined text loses: "/ab/c" and "/a/bc" both
// start with "abc". For "/ab/c" it goes from 0 to 2^63 after "ab" and to 2^62 + 2^61 after "c", so
// the last byte is 0x60.
std::string path_hash_bytes(const fs::path& path) {
    const std::string& text = path.native();
    std::string out;
    std::uint64_t counter = 0;
    bool after_separator = false;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        std::string_view piece(text.data() + start, end - start);
        bool skip = piece.empty() || (piece == "." && after_separator);
        if (!skip) {
            out += piece;
            counter = std::rotr(counter + piece.size(), 2);
        }
        after_separator = end < text.size();
        start = end + 1;
    }
    for (int i = 0; i < 8; ++i) out += static_cast<char>((counter >> (8 * i)) & 0xff);
    return out;
}

std::uint64_t folder_hash(const fs::path& data_folder, const fs::path& home) {
    return support::siphash13(path_hash_bytes(data_folder) + path_hash_bytes(home));
}

namespace {

constexpr std::string_view kFolderPrefix = "kestrovan-mcp-";
constexpr std::string_view kSocketName = "mcp.sock";

std::string folder_name(std::uint64_t hash) {
    char name[64];
    std::snprintf(name, sizeof name, "kestrovan-mcp-%llx", static_cast<unsigned long long>(hash));
    return name;
}

// The name of a folder made without a runtime folder, before mkdtemp's six characters.
std::string fallback_prefix(std::uint64_t hash) {
    return "/tmp/" + folder_name(hash) + "-";
}

// A runtime folder: private to `uid`, with room for the socket's path under it.
bool private_to(const fs::path& folder, uid_t uid) {
    if (!folder.is_absolute() || !private_directory(folder, uid)) return false;
    // The longest socket path under it must still fit an AF_UNIX address.
    std::size_t longest =
        folder.native().size() + 1 + kFolderPrefix.size() + 16 + 1 + kSocketName.size();
    // The fixed part is 1 + 14 + 16 + 1 + 8 = 40 bytes, with 16 for the longest 64-bit hash in
    // hex. The strict comparison leaves room for the closing null byte.
    return longest < sizeof(sockaddr_un{}.sun_path);
}

}  // namespace

fs::path runtime_folder(const char* xdg_runtime_dir, uid_t uid, const fs::path& run_user) {
    if (xdg_runtime_dir && *xdg_runtime_dir && private_to(xdg_runtime_dir, uid))
        return xdg_runtime_dir;
    fs::path own = run_user / std::to_string(uid);
    if (private_to(own, uid)) return own;
    return {};
}

fs::path runtime_folder() {
    return runtime_folder(std::getenv("XDG_RUNTIME_DIR"), ::getuid());
}

fs::path socket_folder(std::uint64_t hash, const fs::path& runtime) {
    return runtime / folder_name(hash);
}

fs::path earlier_socket_folder(std::uint64_t hash) {
    return socket_folder(hash, "/tmp");
}

bool private_directory(const fs::path& folder, uid_t uid) {
    struct stat st {};
    // lstat looks at the entry itself, so a link to a private folder is refused.
    if (::lstat(folder.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 0777) == 0700;
}

bool fallback_socket(const fs::path& socket_path, std::uint64_t hash) {
    if (socket_path.filename() != kSocketName) return false;
    const std::string folder = socket_path.parent_path().string();
    const std::string prefix = fallback_prefix(hash);
    // The exact length leaves room for mkdtemp's six characters only.
    if (folder.size() != prefix.size() + 6 || !folder.starts_with(prefix)) return false;
    return std::all_of(folder.begin() + static_cast<std::ptrdiff_t>(prefix.size()), folder.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

support::Result<fs::path> fallback_socket_folder(std::uint64_t hash, uid_t owner,
                                                 const std::optional<fs::path>& named) {
    // Reuse needs both tests: the name ties the folder to this hash, and the check on disk shows
    // it is still the owner's alone.
    if (named && fallback_socket(*named / kSocketName, hash) && private_directory(*named, owner))
        return *named;
    std::string folder = fallback_prefix(hash) + "XXXXXX";
    // mkdtemp replaces the six X in place, so it needs a writable string, and creates the folder
    // with mode 0700.
    if (!::mkdtemp(folder.data())) return support::fail(manifest::rejections::kCodexBridgeError);
    return fs::path(folder);
}

std::optional<fs::path> runtime_of_socket(const fs::path& socket_path) {
    if (!socket_path.is_absolute() || socket_path.filename() != kSocketName) return std::nullopt;
    fs::path folder = socket_path.parent_path();
    if (!folder.filename().native().starts_with(kFolderPrefix)) return std::nullopt;
    fs::path runtime = folder.parent_path();
    // The first test turns down the root directory as a runtime folder.
    if (!runtime.has_relative_path() || runtime == "/tmp") return std::nullopt;
    return runtime;
}

// Compares the last component only, so a path ending in a separator comes back unchanged.
fs::path hashed_data_folder(const fs::path& data_folder) {
    if (data_folder.filename() == "com.orlenz.kestrovan")
        return data_folder.parent_path() / "com.orlenz.kestrovan.prototype";
    return data_folder;
}

support::Status prepare_folder(const fs::path& folder, const fs::path& home) {
    auto error = support::fail(manifest::rejections::kCodexBridgeError);
    // An existing folder is no error yet; the check below decides whether it is acceptable.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return error;
    struct stat owner {};
    if (::stat(home.c_str(), &owner) != 0 || !private_directory(folder, owner.st_uid)) return error;
    return {};
}

fs::path agent_home(const fs::path& home) {
    if (const char* set = std::getenv("CODEX_HOME")) return set;
    return home / ".codex";
}

}  // namespace kestrovan::codex
