/*
 * Brings two files on disk to a wanted state: read the whole text, work out the new text in
 * memory, stop when nothing differs, and otherwise replace the file after a check that rereads it.
 * The configuration goes through a TOML parser on the way, and its parsed entry settles whose it
 * is before any edit; the skill file is judged by its marker line alone. No state is kept between
 * calls. Two edits in the same folder must not overlap, because the clean-up before a write would
 * delete the other's temporary file.
 */
#include "codex/agent/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <optional>

#include "kestrovan/support/atomic_file.hpp"
#include "kestrovan/support/unique_fd.hpp"
#include "kestrovan/support/utf8.hpp"
#include "kestrovan/support/uuid.hpp"

namespace kestrovan::codex {

namespace toml = support::toml;
namespace fs = std::filesystem;

namespace {

// Must match the marker line in the text of `skill_text()` byte for byte. With a difference, a
// file just installed would pass for the user's on the next call: refused on install, left behind
// on removal.
constexpr std::string_view kMarker = "<!-- Managed by Kestrovan: kestrovan-servers-v1 -->";

support::Failure<std::string> config_error() {
    return support::fail(std::string(kConfigError));
}
support::Failure<std::string> config_conflict() {
    return support::fail(std::string(kConfigConflict));
}

// The file's UTF-8 text, nothing when it does not exist, an error for anything else.
support::Result<std::optional<std::string>> read_text(const fs::path& path) {
    support::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        // Only a missing file gives the empty optional. A refused permission, for example, is an
        // error, so it is not mistaken for a file that may be created.
        if (errno == ENOENT) return std::optional<std::string>();
        return config_error();
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        // A signal that interrupts the read before any byte arrives is no failure; the read is
        // tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return config_error();
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (!support::is_valid_utf8(text)) return config_error();
    return std::optional<std::string>(std::move(text));
}

// A folder that cannot be opened gives an empty iteration, as the problem goes into `error`, and a
// failed unlink is ignored: leftovers that cannot be removed do not stop the write.
void remove_stale_temporaries(const fs::path& folder, std::string_view prefix) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
        // Cuts out what stands between prefix and suffix: with ".kestrovan-" (11 characters) a
        // name of 51 characters leaves 51 - 11 - 4 = 36, the length of a UUID.
        const std::string middle = name.substr(
            prefix.size(), name.size() - prefix.size() - std::string_view(".tmp").size());
        const auto uuid = support::canonical_uuid(middle);
        std::error_code kind_error;
        // The name must already have the canonical spelling and the entry itself be a regular
        // file. `symlink_status` does not follow links, so a link with such a name stays.
        if (uuid && *uuid == middle && fs::is_regular_file(entry.symlink_status(kind_error)))
            ::unlink(entry.path().c_str());
    }
}

bool is_link_itself(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A file marked read-only (no write bit at all), or one this process may not write, is
// left as it is: replacing it by a rename would go round what its owner asked for.
bool read_only(const fs::path& path) {
    struct stat st {};
    // A missing file is not read-only, so a first installation can create it.
    if (::stat(path.c_str(), &st) != 0) return false;
    // Mode 0444 gives 0444 & 0222 = 0 and counts as read-only even for root, whom `access` alone
    // would let through; 0644 gives 0200 and leaves the decision to `access`.
    return (st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0;
}

// Replaces the target atomically with `content`, once `unchanged` confirms that nobody
// touched it since it was read. Temporary files of an earlier write that was killed are
// removed first: they are named `prefix` + UUID + ".tmp" and nobody else makes them.
support::Status replace_checked(const fs::path& target, std::string_view prefix,
                                std::string_view content, const std::function<bool()>& unchanged) {
    remove_stale_temporaries(target.parent_path(), prefix);
    bool conflict = false;
    support::AtomicWriteOptions options{.temp_prefix = prefix, .before_rename = [&] {
                                            conflict = !unchanged();
                                            return !conflict;
                                        }};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(content.data());
    auto written = support::write_atomic(target, {bytes, content.size()}, options);
    // Tested before `written`, so that a write stopped by the check is reported as a conflict and
    // not as a general configuration error.
    if (conflict) return config_conflict();
    if (!written) return config_error();
    return {};
}

// Parses `text` again after an edit; the editor only gives text that parses.
std::optional<toml::Document> reread(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return toml::Document::parse(*text);
}

// What a desktop session gives a program and the agent passes on to the tool server only
// when its entry names it: without them the application that the tool server starts has
// no display, no session bus and no runtime folder.
constexpr std::array<std::string_view, 6> kSessionVariables = {
    "DISPLAY",         "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
    "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE"};

// The name an item of `env_vars` passes on: a string, or a table's "name".
std::optional<std::string> passed_name(const toml::Node& item) {
    if (item.kind == toml::Kind::string) return item.string;
    if (item.kind != toml::Kind::table) return std::nullopt;
    const toml::Node* name = item.child("name");
    if (!name || name->kind != toml::Kind::string) return std::nullopt;
    return name->string;
}

// The entry's `env_vars` with the session's variables: the user's own items stay as they
// are written, the missing names follow them.
std::string session_variables(const toml::Document& document, const toml::Node* entry) {
    const toml::Node* present = entry ? entry->child("env_vars") : nullptr;
    std::vector<std::string> items;
    std::vector<std::string> names;
    if (present && present->kind == toml::Kind::array) {
        for (const auto& item : present->items) {
            // Copies the item's source text instead of building it from the parsed value, which
            // keeps the user's quoting and any further keys of a table item.
            items.push_back(
                document.text().substr(item->value.begin, item->value.end - item->value.begin));
            if (auto name = passed_name(*item)) names.push_back(std::move(*name));
        }
    }
    // With `["DISPLAY", "FOO"]` present, both stay in front and the other five session names
    // follow. Without an array there, the result is just the six session names.
    for (auto name : kSessionVariables)
        if (std::find(names.begin(), names.end(), name) == names.end())
            items.push_back(toml::quote(name));
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? ", " : "") + items[i];
    return text + "]";
}

// Gives the whole new configuration text, or nothing when an edit fails. `command` and `args` must
// already be TOML source, quoted by the caller. `edit_config` has made sure that an existing entry
// is ours.
std::optional<std::string> install_entry(const toml::Document& document, const std::string& command,
                                         const std::string& args) {
    const toml::Node* servers = document.root().child("mcp_servers");
    const toml::Path entry{"mcp_servers", "kestrovan"};
    const toml::Node* existing = servers ? servers->child("kestrovan") : nullptr;
    const std::string variables = session_variables(document, existing);
    if (!existing) {
        // TOML does not let a table header extend an inline table, so here the entry goes inside
        // it as an inline value; otherwise it gets a table of its own.
        if (servers && servers->made == toml::Made::inline_table)
            return toml::set(
                document, entry,
                "{ command = " + command + ", args = " + args + ", env_vars = " + variables + " }");
        return toml::append_table(
            document, entry, {"command = " + command, "args = " + args, "env_vars = " + variables});
    }
    bool has_enabled = existing->child("enabled") != nullptr;
    std::optional<toml::Document> edited;
    const toml::Document* current = &document;
    std::vector<std::pair<std::string, std::string>> keys = {
        {"command", command}, {"args", args}, {"env_vars", variables}};
    // Written only where the key exists, so that an entry the user had set to false works again
    // after installing.
    if (has_enabled) keys.emplace_back("enabled", "true");
    std::optional<std::string> text;
    for (const auto& [key, value] : keys) {
        // Each edit moves the positions of what follows it, so the next one needs a document
        // parsed from the new text. `edited` owns that document and `current` only points to it;
        // the first round uses the caller's.
        if (text) {
            edited = reread(text);
            if (!edited) return std::nullopt;
            current = &*edited;
        }
        text = toml::set(*current, {"mcp_servers", "kestrovan", key}, value);
        if (!text) return std::nullopt;
    }
    return text;
}

}  // namespace

support::Result<ConfigText> read_config(const fs::path& config_path) {
    auto text = read_text(config_path);
    if (!text) return support::fail(std::move(text).error());
    // A missing file becomes an empty document, to which an entry can be added like to any other.
    std::string content = text->value_or("");
    auto document = toml::Document::parse(content);
    if (!document) return config_error();
    return ConfigText{std::move(content), std::move(*document)};
}

std::optional<std::string> named_socket(const toml::Document& document) {
    const toml::Node* servers = document.root().child("mcp_servers");
    if (!servers || !servers->is_table()) return std::nullopt;
    const toml::Node* entry = servers->child("kestrovan");
    if (!entry || !entry->is_table()) return std::nullopt;
    const toml::Node* args = entry->child("args");
    // Two items are enough: `["--codex-mcp", "/a.sock", "/home"]` gives "/a.sock", and the third
    // is not looked at.
    if (!args || args->kind != toml::Kind::array || args->items.size() < 2) return std::nullopt;
    const auto& first = *args->items[0];
    const auto& second = *args->items[1];
    if (first.kind != toml::Kind::string || first.string != "--codex-mcp" ||
        second.kind != toml::Kind::string)
        return std::nullopt;
    return second.string;
}

bool ours(const toml::Document& document, const std::string& socket_path,
          const std::vector<std::string>& earlier) {
    auto named = named_socket(document);
    return named && (*named == socket_path ||
                     std::find(earlier.begin(), earlier.end(), *named) != earlier.end());
}

bool entry_current(const toml::Document& document, const std::string& socket_path) {
    // Called without the earlier paths on purpose: an entry with an old socket path is still ours
    // for `edit_config`, but it is not current.
    if (!ours(document, socket_path)) return false;
    const toml::Node* present = document.find({"mcp_servers", "kestrovan", "env_vars"});
    if (!present || present->kind != toml::Kind::array) return false;
    std::vector<std::string> names;
    for (const auto& item : present->items)
        if (auto name = passed_name(*item)) names.push_back(std::move(*name));
    return std::ranges::all_of(kSessionVariables, [&](std::string_view name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    });
}

support::Status edit_config(const fs::path& config_path, const std::string& socket_path,
                            const fs::path& executable, bool install,
                            const std::vector<std::string>& earlier) {
    // A rename onto a link would replace the link with a plain file and leave the file it points
    // to unedited.
    if (is_link_itself(config_path)) return config_error();
    auto config = read_config(config_path);
    if (!config) return support::fail(std::move(config).error());
    const toml::Document& document = config->document;
    const toml::Node* servers = document.root().child("mcp_servers");
    if (servers && !servers->is_table()) return config_error();
    const toml::Node* entry = servers ? servers->child("kestrovan") : nullptr;
    // Checked before installing and removing alike, so the code below may change the entry without
    // asking whose it is.
    if (entry && !ours(document, socket_path, earlier)) return config_conflict();
    fs::path home = config_path.parent_path();
    // A bare file name has no parent path, and both the folder for temporary files and the third
    // argument of the entry come from it.
    if (home.empty()) return config_error();

    std::optional<std::string> text;
    if (install) {
        // Paths are plain bytes on this system, while TOML must be UTF-8; another encoding would
        // make a file that `read_config` refuses the next time.
        for (const auto& part : {executable.string(), socket_path, home.string()})
            if (!support::is_valid_utf8(part)) return config_error();
        std::string args = "[" + toml::quote("--codex-mcp") + ", " + toml::quote(socket_path) +
                           ", " + toml::quote(home.string()) + "]";
        text = install_entry(document, toml::quote(executable.string()), args);
    } else {
        text = entry ? toml::remove(document, {"mcp_servers", "kestrovan"}) : config->text;
    }
    if (!text) return config_error();
    std::error_code error;
    if (config->text == *text && (!config->text.empty() || fs::exists(config_path, error))) {
        // Nothing to write; what a killed earlier write left goes all the same.
        remove_stale_temporaries(home, ".kestrovan-");
        return {};
    }

    // Comes after the test for equal text, so a read-only file that already holds the wanted entry
    // still counts as success.
    if (read_only(config_path)) return config_error();
    fs::create_directories(home, error);
    if (error) return config_error();
    const std::string& first = config->text;
    return replace_checked(config_path, ".kestrovan-", *text, [&] {
        auto now = read_text(config_path);
        return (now && *now ? **now : std::string()) == first;
    });
}

support::Status configure_skill(const fs::path& config_path, bool install) {
    fs::path home = config_path.parent_path();
    if (home.empty()) return config_error();
    fs::path folder = home / "skills" / "kestrovan-servers";
    fs::path file = folder / "SKILL.md";
    // Either link could lead the write or the unlink to a place outside the agent's folder, so
    // both are refused, on removal too.
    if (is_link_itself(folder) || is_link_itself(file)) return config_conflict();
    auto before = read_text(file);
    if (!before) return support::fail(std::move(before).error());
    bool present = before->has_value();
    bool managed = present && (*before)->find(kMarker) != std::string::npos;
    // For a file without the marker, removal succeeds and leaves it there, since nothing of ours
    // is installed; installing has to report the conflict.
    if (present && !managed) return install ? config_conflict() : support::Status{};

    if (!install) {
        // `rmdir` only removes an empty folder, so other files the user keeps there hold it in
        // place, and its failure is ignored. It also runs when the file was already gone, which
        // clears an empty folder left behind.
        if (present && ::unlink(file.c_str()) != 0) return config_error();
        ::rmdir(folder.c_str());
        return {};
    }
    if (present && **before == skill_text()) return {};
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return config_error();
    return replace_checked(file, ".", skill_text(), [&] {
        auto now = read_text(file);
        // A file that was absent must still be absent, and one that was there must have the same
        // bytes. An empty file that appeared meanwhile is therefore a conflict as well.
        if (!present) return now && !now->has_value();
        return now && now->has_value() && **now == **before;
    });
}

}  // namespace kestrovan::codex
