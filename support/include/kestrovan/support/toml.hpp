// A strict TOML 1.0 reader that remembers where every key, value and table header stands
// in the text, and an editor that changes one key or table by splicing the text: every
// byte outside the change stays as it was (comments, order, blank lines, inline and dotted
// forms). Made for small configuration files written by people.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrovan::support::toml {

using Path = std::vector<std::string>;

struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
};

enum class Kind { table, array_of_tables, array, string, integer, floating, boolean, datetime };

// How a table came to be.
enum class Made { root, header, implicit, dotted, inline_table };

struct Node {
    Kind kind = Kind::table;
    Made made = Made::implicit;
    // Tables: children in the order they were first named.
    std::vector<std::pair<std::string, std::unique_ptr<Node>>> children;
    // Arrays of tables: their tables; static arrays: their items.
    std::vector<std::unique_ptr<Node>> items;
    std::string string;  // decoded text of a string
    bool boolean = false;
    bool frozen = false;       // inside an inline table or a static array, or a value
    int section = -1;          // header section that made a table (headers, dotted keys)
    int keyval = -1;           // key-value that holds this value or inline table
    Span value;                // where a value or an inline table stands, braces included
    std::vector<int> members;  // an inline table's key-values, in order

    const Node* child(std::string_view key) const;
    Node* child(std::string_view key);
    bool is_table() const { return kind == Kind::table; }
};

// One "key = value" of the text.
struct KeyVal {
    Path path;  // absolute
    Span line;  // a whole line (top level) or key to value end (inside an inline table)
    Span key;   // the key as written, dots and all
    Span value;
    int section = -1;  // header section the line is in; -1 before the first header
    const Node* inline_table = nullptr;  // the inline table it is a member of; null at top level
};

// One "[table]" or "[[array]]" header with its body up to the next header.
struct Section {
    Path path;
    bool array = false;
    Span header;                      // the header line, newline included
    std::size_t last_keyval_end = 0;  // end of the body's last key-value line, else header end
};

class Document {
  public:
    // The parsed document, or nothing with `error` (when given) saying what and where.
    static std::optional<Document> parse(std::string_view text, std::string* error = nullptr);

    const std::string& text() const { return text_; }
    const Node& root() const { return *root_; }
    // The node at `path`; an array of tables stands for its last table. Null when absent.
    const Node* find(const Path& path) const;
    const std::vector<KeyVal>& keyvals() const { return keyvals_; }
    const std::vector<Section>& sections() const { return sections_; }
    // "\r\n" when the first line ends so, else "\n".
    std::string_view newline() const;
    // End of the last key-value line before the first header; 0 when there is none.
    std::size_t root_keyvals_end() const { return root_keyvals_end_; }

  private:
    friend class Parser;
    std::string text_;
    std::unique_ptr<Node> root_;
    std::vector<KeyVal> keyvals_;
    std::vector<Section> sections_;
    std::size_t root_keyvals_end_ = 0;
};

// TOML text of a string (a basic string with escapes) and of a key (bare when it can be).
std::string quote(std::string_view text);
std::string key_text(const Path& path);

// Edits: each gives the whole new text, or nothing when the change cannot be made (the
// path runs through a value, a static array or an array of tables). Parse the new text
// again before the next edit.

// Sets the key at `path` to `value` (the TOML text of a value): an existing value keeps
// its place and only its text changes; a missing key is added beside its table's other
// keys, in the form its table is written in; missing tables are made by a new
// "[header]" at the end of the text, or inside an inline table when the nearest one is.
std::optional<std::string> set(const Document& document, const Path& path, std::string_view value);
// Removes the key or table at `path` with every line, header and inline member that
// defines it or anything below it. Absent: the text unchanged.
std::optional<std::string> remove(const Document& document, const Path& path);
// Appends "[path]" with the given lines ("key = value" each) at the end of the text.
// Only for a table that does not exist yet.
std::optional<std::string> append_table(const Document& document, const Path& path,
                                        const std::vector<std::string>& lines);

}  // namespace kestrovan::support::toml
