// The rules a moving tab must meet before any window is looked at.
#include <algorithm>
#include <array>
#include <string_view>

#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/ssh/options.hpp"
#include "kestrovan/support/utf8.hpp"
#include "kestrovan/support/uuid.hpp"
#include "shell/transfer.hpp"

namespace kestrovan::shell {

namespace {

// These bounds are inclusive: the checks below refuse only what is larger, so step 4 passes and
// step 5 does not. The snapshot is measured in bytes, 8 MiB in all, so a character outside ASCII
// counts more than once. The editor limit applies to the serialized JSON, including keys, quotes
// and escapes.
constexpr std::size_t kSnapshotBytes = 8388608;
constexpr std::uint32_t kViewportLimit = 5300;
constexpr std::uint64_t kStepLimit = 4;
constexpr std::size_t kEditorBytes = 300000;

constexpr const char* kBadSession = manifest::rejections::kInvalidTerminalTransferState;
constexpr const char* kBadDirectory = manifest::rejections::kInvalidDuplicateDirectory;
constexpr const char* kBadTab = manifest::rejections::kInvalidTabMetadata;
constexpr const char* kBadConnection = manifest::rejections::kInvalidConnectionMetadata;
constexpr const char* kBadEditor = manifest::rejections::kInvalidEditorMetadata;
constexpr const char* kMissingEditor = manifest::rejections::kMissingEditorMetadata;

// The closed lists come from the catalogue the page's types do: the session steps a moving
// terminal may be in, the editor kinds, and the editors' own draft fields.
constexpr const auto& kPhases = manifest::records::kTransferPhase;
constexpr const auto& kEditorTypes = manifest::records::kEditorType;
// A draft holds the connection settings and the editors' own fields.
constexpr const auto& kEditorDraftKeys = manifest::records::kEditorDraft;

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view text) {
    return std::find(names.begin(), names.end(), text) != names.end();
}

bool draft_key(std::string_view key) {
    return one_of(kEditorDraftKeys, key) || one_of(manifest::records::kConnectionSettings, key);
}

// UTF-8 of at most `limit` characters, none of them a control character unless `allowed`.
bool plain_text(std::string_view text, std::size_t limit,
                std::u32string_view allowed = std::u32string_view()) {
    // Counts code points, not bytes: an emoji of four bytes counts as one. With a limit of 3, the
    // fourth character of "abcd" makes `plain` false. Empty text passes, so callers that need
    // content test for it themselves.
    std::size_t count = 0;
    bool plain = true;
    const bool valid = support::for_each_code_point(text, [&](char32_t c, std::size_t) {
        plain = ++count <= limit &&
                !(support::is_control(c) && allowed.find(c) == std::u32string_view::npos);
        return plain;
    });
    return valid && plain;
}

// Not UTF-8, or nothing but White_Space.
bool trimmed_empty(std::string_view text) {
    return !support::is_valid_utf8(text) || !support::has_non_white_space(text);
}

// Judges the text alone and never consults the file system; the leading slash counts towards the
// 4096 characters.
bool absolute_directory(const std::string& text) {
    return !text.empty() && text.front() == '/' && plain_text(text, 4096);
}

bool valid_connection(const Tab& tab, const ServerConnection& c) {
    // A connection belongs only to a terminal tab that names no server and carries no editor.
    if (tab.kind != TabKind::terminal || tab.server_id || tab.editor) return false;
    // The host is checked as carried: unlike typed text it is not trimmed first.
    if (!plain_text(c.name, 120) || !kestrovan_ssh::valid_host(c.host) || c.port == 0) return false;
    if (trimmed_empty(c.username) || !plain_text(c.username, 256)) return false;
    // An unset flag counts as false. Password authentication passes with either setting, but key
    // authentication with the flag set is refused, as is any other method name.
    bool sudo_login = c.sudo_use_login_password.value_or(false);
    if (c.authentication != "password" && !(c.authentication == "key" && !sudo_login)) return false;
    if (c.authorization_id && !support::canonical_uuid(*c.authorization_id)) return false;
    if (c.wireguard_profile_id && !support::canonical_uuid(*c.wireguard_profile_id)) return false;
    // The key path may be empty, and control characters other than NUL are let through, which is
    // why `plain_text` is not used here.
    if (!support::is_valid_utf8(c.key_path) || support::count_code_points(c.key_path) > 4096 ||
        c.key_path.find('\0') != std::string::npos)
        return false;
    if (c.working_directory && !plain_text(*c.working_directory, 4096)) return false;
    // Tab and line feed are let through so that a command may span lines; a carriage return is
    // still refused.
    if (c.startup_command && !plain_text(*c.startup_command, 16384, U"\t\n")) return false;
    return true;
}

bool valid_editor(const Tab& tab, const EditorState& editor) {
    if (tab.kind != TabKind::editor || !one_of(kEditorTypes, editor.type)) return false;
    if (!support::canonical_uuid(editor.entity_id)) return false;
    if (editor.draft) {
        for (const auto& [key, text] : *editor.draft)
            if (!draft_key(key) || text.find('\0') != std::string::npos) return false;
    }
    // `dump` throws on strings that are not valid UTF-8, and the text of a draft has not been
    // checked for that before. Catching it turns such a draft into an ordinary refusal.
    try {
        return editor.to_json().dump().size() <= kEditorBytes;
    } catch (...) {
        return false;  // text the JSON writer refuses
    }
}

}  // namespace

// The first rule broken decides the sentence returned, so the order of the checks matters:
// session, directories, tab id and title, then the connection or editor.
support::Status validate_transfer(const Transfer& transfer) {
    const Tab& tab = transfer.tab;
    if (const auto& session = tab.session) {
        if (tab.kind != TabKind::terminal || !support::canonical_uuid(session->id) ||
            session->snapshot.size() > kSnapshotBytes || session->viewport > kViewportLimit ||
            session->step > kStepLimit || !one_of(kPhases, session->phase))
            return support::fail(kBadSession);
        if (auto size = kestrovan_ssh::validate_size(session->cols, session->rows); !size)
            return size;
        Transfer plain;
        plain.tab.id = tab.id;
        plain.tab.connection = session->connection;
        plain.layout = transfer.layout;
        if (auto inner = validate_transfer(plain); !inner) return inner;
    }
    if (tab.directory && (tab.kind != TabKind::terminal || !absolute_directory(*tab.directory)))
        return support::fail(kBadDirectory);
    if (tab.recovery && tab.recovery->directory &&
        (tab.kind != TabKind::terminal || !absolute_directory(*tab.recovery->directory)))
        return support::fail(kBadDirectory);
    if (!support::canonical_uuid(tab.id)) return support::fail(kBadTab);
    if (tab.title) {
        if (tab.title->empty() || !plain_text(*tab.title, 128)) return support::fail(kBadTab);
    }
    // Without a connection, a terminal or settings tab passes, while an editor tab must bring its
    // state. Editor state on a tab of another kind is refused by `valid_editor`.
    if (!tab.connection) {
        if (!tab.editor)
            return tab.kind == TabKind::editor ? support::Status(support::fail(kMissingEditor))
                                               : support::Status();
        return valid_editor(tab, *tab.editor) ? support::Status()
                                              : support::Status(support::fail(kBadEditor));
    }
    return valid_connection(tab, *tab.connection) ? support::Status()
                                                  : support::Status(support::fail(kBadConnection));
}

}  // namespace kestrovan::shell
