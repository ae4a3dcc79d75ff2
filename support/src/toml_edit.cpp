// The TOML editor: each change is one splice of the text at the places the reader
// recorded, and every result is read again so that no edit can leave text that does not
// parse.
#include <algorithm>
#include <cstdio>

#include "kestrovan/support/toml.hpp"

namespace kestrovan::support::toml {

namespace {

// An equal path counts as a match, and an empty prefix matches everything, which is how set looks
// up the last key-value of the root.
bool starts_with(const Path& path, const Path& prefix) {
    return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// Each edit in set and append_table returns through here, so a value that is not valid TOML gives
// nullopt instead of a broken text.
std::optional<std::string> checked(std::string text) {
    if (!Document::parse(text)) return std::nullopt;
    return text;
}

// Replaces the half-open range from span.begin to span.end. An empty range inserts, and an empty
// `with` deletes.
std::string splice(const std::string& text, Span span, std::string_view with) {
    std::string out = text.substr(0, span.begin);
    out += with;
    out += text.substr(span.end);
    return out;
}

// The nodes along `path` that exist, root first; nothing when the path runs through
// something other than a table.
std::optional<std::vector<const Node*>> walk(const Document& document, const Path& path) {
    std::vector<const Node*> nodes{&document.root()};
    for (const auto& part : path) {
        const Node* node = nodes.back();
        if (!node->is_table()) return std::nullopt;
        const Node* next = node->child(part);
        // Stopping here without an error tells the caller how much of the path exists: for a.b.c
        // with only a present, the result is the root and a.
        if (!next) break;
        // No part of a path picks one element of an array of tables, so set and remove both refuse
        // a path that reaches one.
        if (next->kind == Kind::array_of_tables) return std::nullopt;
        nodes.push_back(next);
    }
    return nodes;
}

std::string line_indent(const std::string& text, std::size_t line_begin) {
    std::size_t end = line_begin;
    while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
    return text.substr(line_begin, end - line_begin);
}

// Inserts a line at `at`, which is the start of a line or the end of the text.
std::string insert_line(const Document& document, std::size_t at, std::string_view indent,
                        std::string_view line) {
    const std::string& text = document.text();
    std::string insert;
    // A last line without a line ending is finished first, or the new key would be glued onto it.
    if (at > 0 && text[at - 1] != '\n') insert += document.newline();
    insert += indent;
    insert += line;
    insert += document.newline();
    return splice(text, {at, at}, insert);
}

// The key-value line after which a new key of `table_path` goes: the last top-level
// key-value of `section` whose path starts with `table_path`.
const KeyVal* last_line_of(const Document& document, int section, const Path& table_path) {
    const KeyVal* last = nullptr;
    for (const auto& kv : document.keyvals())
        if (!kv.inline_table && kv.section == section && starts_with(kv.path, table_path))
            last = &kv;
    return last;
}

// The value span includes both braces, so {} becomes { a = 1 }. Otherwise the member goes right
// after the last value, and the spacing before the closing brace stays as it was.
std::string add_to_inline(const Document& document, const Node& table, std::string_view member) {
    const std::string& text = document.text();
    if (table.members.empty())
        return splice(text, {table.value.begin + 1, table.value.end - 1},
                      " " + std::string(member) + " ");
    const KeyVal& last = document.keyvals()[table.members.back()];
    return splice(text, {last.value.end, last.value.end}, ", " + std::string(member));
}

// Takes exactly one comma along with the member. From { a = 1, b = 2 }, removing a cuts up to the
// key b and leaves { b = 2 }; removing b cuts from the end of a's value and leaves { a = 1 }. The
// member is found by address, so `kv` must be an element of document.keyvals() and not a copy.
std::string remove_member(const Document& document, const KeyVal& kv) {
    const Node& table = *kv.inline_table;
    const auto& members = table.members;
    auto at = std::find_if(members.begin(), members.end(),
                           [&](int i) { return &document.keyvals()[i] == &kv; });
    const std::string& text = document.text();
    if (members.size() == 1) return splice(text, {table.value.begin + 1, table.value.end - 1}, "");
    if (at + 1 != members.end())
        return splice(text, {kv.key.begin, document.keyvals()[*(at + 1)].key.begin}, "");
    return splice(text, {document.keyvals()[*(at - 1)].value.end, kv.value.end}, "");
}

// Removes a section: its header and its body up to its last key-value; comments and
// blank lines after that belong to what follows. A section at the very end takes one
// blank line before it along, so that adding and removing a table gives the text back.
std::string remove_section(const Document& document, const Section& section) {
    const std::string& text = document.text();
    Span span{section.header.begin, section.last_keyval_end};
    bool at_end = text.find_first_not_of(" \t\r\n", span.end) == std::string::npos;
    std::string_view newline = document.newline();
    std::string_view before = std::string_view(text).substr(0, span.begin);
    // In "a = 1\n\n[t]\n" the header begins at 7; moving the cut back to 6 leaves "a = 1\n", the
    // text append_table started from.
    if (at_end && span.end == text.size() &&
        before.ends_with(std::string(newline) + std::string(newline)))
        span.begin -= newline.size();
    return splice(text, span, "");
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out = "\"";
    // Unsigned, because with a signed char the bytes of UTF-8 sequences would be negative, pass
    // the c < 0x20 test and be escaped. As it is they are copied through.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04X", c);
                    out += buffer;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Writes a dotted key, quoting the parts that are not bare: the parts a, "b c" and an empty one
// give a."b c"."". An empty part still writes two quotes, so testing `out` for emptiness is enough
// to place the dots.
std::string key_text(const Path& path) {
    std::string out;
    for (const auto& part : path) {
        if (!out.empty()) out += '.';
        bool bare = !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '-';
        });
        out += bare ? part : quote(part);
    }
    return out;
}

// Finds how much of the path exists, then either replaces a value in place or adds a key where the
// deepest existing table was written. `value` goes in as raw TOML, so a string must already be
// quoted.
std::optional<std::string> set(const Document& document, const Path& path, std::string_view value) {
    if (path.empty()) return std::nullopt;
    auto nodes = walk(document, path);
    if (!nodes) return std::nullopt;
    std::size_t depth = nodes->size() - 1;  // parts of `path` that exist
    if (depth == path.size()) {
        const Node& node = *nodes->back();
        // Only a key-value that spells this very path has a value span that can be swapped. The
        // rest of its line, such as a trailing comment, is untouched.
        if (node.keyval >= 0 && document.keyvals()[node.keyval].path == path)
            return checked(splice(document.text(), document.keyvals()[node.keyval].value, value));
        // Written as a table of its own: replace it by the plain key.
        auto without = remove(document, path);
        if (!without) return std::nullopt;
        auto again = Document::parse(*without);
        // The path must be gone before the call below, which then takes the adding branch and
        // cannot recurse again. Parents may be gone too: replacing a lone [a.b] also loses a, and
        // the key is then written at the root as a.b.
        if (!again || again->find(path)) return std::nullopt;
        return set(*again, path, value);
    }
    const Node& parent = *(*nodes)[depth];
    if (!parent.is_table()) return std::nullopt;
    Path table_path(path.begin(), path.begin() + static_cast<long>(depth));
    // Inside an inline table the key joins the innermost inline table on the way.
    for (std::size_t i = depth + 1; i-- > 1;) {
        const Node& node = *(*nodes)[i];
        // The search runs from the deepest node upwards and skips the root. With p = { q.r = 1 },
        // setting p.q.s reaches p when q is not an inline table itself, and adds q.s there.
        if (node.made == Made::inline_table) {
            Path rel(path.begin() + static_cast<long>(i), path.end());
            return checked(
                add_to_inline(document, node, key_text(rel) + " = " + std::string(value)));
        }
    }
    // Parts that do not exist yet stay in the key, so a.b.c set in an empty document becomes one
    // dotted line and needs no headers.
    Path rel(path.begin() + static_cast<long>(depth), path.end());
    std::string line = key_text(rel) + " = " + std::string(value);
    const std::string& text = document.text();
    switch (parent.made) {
        case Made::root: {
            const KeyVal* last = last_line_of(document, -1, {});
            // A root key has to stand before the first header; further down it would belong to
            // that header's table.
            std::size_t at = document.root_keyvals_end();
            return checked(
                insert_line(document, at, last ? line_indent(text, last->line.begin) : "", line));
        }
        case Made::header: {
            // The key is written relative to the header: under [a], setting a.b.c adds b.c.
            const Section& section = document.sections()[parent.section];
            const KeyVal* last = last_line_of(document, parent.section, table_path);
            return checked(insert_line(document, section.last_keyval_end,
                                       last ? line_indent(text, last->line.begin) : "", line));
        }
        // TOML does not let a header reopen a table made by dotted keys, so the new key joins its
        // siblings in the same section. Under [x] with a.b = 1, setting x.a.c has a base of 1 and
        // writes a.c on the next line.
        case Made::dotted: {
            const KeyVal* last = last_line_of(document, parent.section, table_path);
            if (!last) return std::nullopt;
            std::size_t base =
                parent.section >= 0 ? document.sections()[parent.section].path.size() : 0;
            Path dotted(path.begin() + static_cast<long>(base), path.end());
            return checked(insert_line(document, last->line.end,
                                       line_indent(text, last->line.begin),
                                       key_text(dotted) + " = " + std::string(value)));
        }
        // Such a table has no header yet, as with a when only [a.b] is written, so it gets one at
        // the end of the text.
        case Made::implicit:
            return append_table(document, table_path, {line});
        // The loop above has already dealt with an inline parent.
        case Made::inline_table:
            break;
    }
    return std::nullopt;
}

// A path that does not exist gives the text back unchanged; an empty path, or one that walk
// refuses, gives nullopt. Key-values go first and sections after them, so removing a from "[a]\nb
// = 1\n" cuts the b line, then the header, and the third pass returns.
std::optional<std::string> remove(const Document& document, const Path& path) {
    if (path.empty() || !walk(document, path)) return std::nullopt;
    std::optional<Document> current;
    const Document* doc = &document;
    // One definition at a time, reading the text again after each.
    for (;;) {
        if (!doc->find(path)) return doc->text();
        std::optional<std::string> next;
        for (const auto& kv : doc->keyvals()) {
            if (!starts_with(kv.path, path)) continue;
            if (!kv.inline_table) {
                next = splice(doc->text(), kv.line, "");
                break;
            }
            const KeyVal& holder = doc->keyvals()[kv.inline_table->keyval];
            // When the holder is itself under `path`, its whole line or member is cut in one go,
            // so its inner members are passed over.
            if (!starts_with(holder.path, path)) {
                next = remove_member(*doc, kv);
                break;
            }
        }
        if (!next) {
            for (const auto& section : doc->sections()) {
                if (starts_with(section.path, path)) {
                    next = remove_section(*doc, section);
                    break;
                }
            }
        }
        // The path is still found but nothing that defines it was, so another pass would repeat
        // without end.
        if (!next) return std::nullopt;
        // This replaces the document `doc` may point to. `next` owns its text, but references to
        // key-values or sections from this pass are dead afterwards.
        current = Document::parse(*next);
        if (!current) return std::nullopt;
        doc = &*current;
    }
}

std::optional<std::string> append_table(const Document& document, const Path& path,
                                        const std::vector<std::string>& lines) {
    if (path.empty()) return std::nullopt;
    const Node* existing = document.find(path);
    // Only a table that exists merely through deeper headers may still get a header; for others it
    // would be a second definition.
    if (existing && (existing->made != Made::implicit || existing->kind != Kind::table))
        return std::nullopt;
    std::string_view newline = document.newline();
    std::string text = document.text();
    if (!text.empty()) {
        if (text.back() != '\n') text += newline;
        // One blank line separates the new table from earlier content: "a = 1" becomes "a =
        // 1\n\n[t]\n". Text of nothing but whitespace gets none.
        if (text.find_first_not_of(" \t\r\n") != std::string::npos &&
            !std::string_view(text).ends_with(std::string(newline) + std::string(newline)))
            text += newline;
    }
    text += "[" + key_text(path) + "]";
    text += newline;
    for (const auto& line : lines) {
        text += line;
        text += newline;
    }
    return checked(std::move(text));
}

}  // namespace kestrovan::support::toml
