// The TOML reader: one pass over the text that builds the tree of tables and values and
// records where each key-value and header stands. The rules of which table may be
// extended where follow TOML 1.0 (a table is defined once; dotted keys extend tables only
// within the section that made them; inline tables and arrays are closed once written).
#include <algorithm>
#include <cstdint>

#include "kestrovan/support/toml.hpp"
#include "kestrovan/support/utf8.hpp"

namespace kestrovan::support::toml {

// A linear search in the order the keys were written; null when the name is absent.
const Node* Node::child(std::string_view key) const {
    for (const auto& [name, node] : children)
        if (name == key) return node.get();
    return nullptr;
}

Node* Node::child(std::string_view key) {
    return const_cast<Node*>(static_cast<const Node*>(this)->child(key));
}

namespace {

// Thrown by Parser::fail and caught in Parser::run, which turns the byte offset into part of the
// error text.
struct ParseError {
    std::size_t at;
    std::string what;
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_bare(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '-';
}
// A line feed counts as a control character here, so callers test for the end of the line first.
// Bytes from 0x80 up pass, because check_utf8 has already vetted them.
bool is_control(unsigned char c) {
    return (c < 0x20 && c != '\t') || c == 0x7F;
}

// U+20AC takes the three-byte branch and gives E2 82 AC. The caller must rule out surrogates and
// values above 0x10FFFF, as escape() does.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Digits with single underscores between them.
bool digits_ok(std::string_view s, bool (*digit)(char)) {
    if (s.empty() || !digit(s.front()) || !digit(s.back())) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '_') {
            // Both neighbours exist, because the first and last characters were found to be
            // digits. So 1_000 passes and 1__0 does not.
            if (!digit(s[i - 1]) || !digit(s[i + 1])) return false;
        } else if (!digit(s[i])) {
            return false;
        }
    }
    return true;
}
bool dec(char c) {
    return is_digit(c);
}
bool hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool oct(char c) {
    return c >= '0' && c <= '7';
}
bool bin(char c) {
    return c == '0' || c == '1';
}

// Integer or float; nothing when the token is neither.
std::optional<Kind> number_kind(std::string_view t) {
    std::string_view rest = t;
    bool sign = !rest.empty() && (rest[0] == '+' || rest[0] == '-');
    if (sign) rest.remove_prefix(1);
    if (rest == "inf" || rest == "nan") return Kind::floating;
    // Prefixed integers are handled before the search for an exponent, because e is a digit in
    // hexadecimal.
    if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'o' || rest[1] == 'b')) {
        if (sign) return std::nullopt;
        auto digits = rest.substr(2);
        bool ok = rest[1] == 'x'   ? digits_ok(digits, hex)
                  : rest[1] == 'o' ? digits_ok(digits, oct)
                                   : digits_ok(digits, bin);
        return ok ? std::optional(Kind::integer) : std::nullopt;
    }
    std::size_t int_end = rest.find_first_of(".eE");
    auto whole = rest.substr(0, int_end);
    // Refuses leading zeros: 007 fails, while 0 and 0.5 pass, since only the part before the point
    // is looked at.
    if (!digits_ok(whole, dec) || (whole.size() > 1 && whole[0] == '0')) return std::nullopt;
    if (int_end == std::string_view::npos) return Kind::integer;
    auto tail = rest.substr(int_end);
    if (tail[0] == '.') {
        std::size_t exp = tail.find_first_of("eE");
        // For 6.02e23 the tail is .02e23 and exp is 3, so two digits, 02, are checked here and e23
        // is left for the exponent. In "1." the fraction is empty, which digits_ok refuses.
        if (!digits_ok(tail.substr(1, exp == std::string_view::npos ? exp : exp - 1), dec))
            return std::nullopt;
        if (exp == std::string_view::npos) return Kind::floating;
        tail = tail.substr(exp);
    }
    auto e = tail.substr(1);
    if (!e.empty() && (e[0] == '+' || e[0] == '-')) e.remove_prefix(1);
    return digits_ok(e, dec) ? std::optional(Kind::floating) : std::nullopt;
}

}  // namespace

class Parser {
  public:
    explicit Parser(std::string_view text) : s_(text) {}

    // Returns the document, or nothing with a message in `error` if that is not null. UTF-8 is
    // checked over the whole text first, so the reader can then go byte by byte and copy non-ASCII
    // bytes unchanged. Spans are byte offsets, so they hold for the document's own copy of the
    // text as well.
    std::optional<Document> run(std::string* error) {
        try {
            check_utf8();
            doc_.text_ = std::string(s_);
            doc_.root_ = std::make_unique<Node>();
            doc_.root_->made = Made::root;
            table_ = doc_.root_.get();
            document();
            return std::move(doc_);
        } catch (const ParseError& e) {
            if (error) *error = e.what + " at byte " + std::to_string(e.at);
            return std::nullopt;
        }
    }

  private:
    std::string_view s_;
    std::size_t p_ = 0;
    Document doc_;
    // The table that key-values on the following lines go into: the root at first, then whatever
    // the latest header named.
    Node* table_ = nullptr;
    Path table_path_;
    // Index of the current section in sections_, or -1 before the first header.
    int section_ = -1;

    [[noreturn]] void fail(std::string what) const { throw ParseError{p_, std::move(what)}; }
    bool at_end() const { return p_ >= s_.size(); }
    // Gives NUL past the end, which a real NUL byte in the text would also give; where the two
    // must be told apart, callers ask at_end() as well.
    char peek(std::size_t ahead = 0) const {
        return p_ + ahead < s_.size() ? s_[p_ + ahead] : '\0';
    }
    bool starts(std::string_view what) const { return s_.substr(p_).starts_with(what); }
    void expect(char c, const char* what) {
        if (peek() != c || at_end()) fail(std::string("expected ") + what);
        ++p_;
    }

    void check_utf8() {
        char32_t c;
        for (std::size_t i = 0; i < s_.size();) {
            std::size_t n = decode_utf8(s_, i, c);
            if (n == 0) {
                // Moves the position to the bad byte so that the error reports its offset.
                p_ = i;
                fail("invalid UTF-8");
            }
            i += n;
        }
    }

    void skip_ws() {
        while (peek() == ' ' || peek() == '\t') ++p_;
    }
    // A carriage return alone is not a line end; in strings and comments it is then refused as a
    // control character.
    bool at_newline() const { return peek() == '\n' || (peek() == '\r' && peek(1) == '\n'); }
    void newline() {
        if (peek() == '\r') ++p_;
        expect('\n', "end of line");
    }
    void comment() {
        if (peek() != '#') return;
        for (++p_; !at_end() && !at_newline(); ++p_)
            if (is_control(static_cast<unsigned char>(peek())))
                fail("control character in comment");
    }
    // Blanks, comments and newlines between array items.
    void skip_array_space() {
        for (;;) {
            skip_ws();
            comment();
            if (!at_newline()) return;
            newline();
        }
    }
    // Whitespace, a comment, then the end of the line or of the text.
    void line_end() {
        skip_ws();
        comment();
        if (!at_end()) newline();
    }

    void document() {
        while (!at_end()) {
            // Taken before the indentation is skipped, so the recorded line span includes it.
            std::size_t line_start = p_;
            skip_ws();
            if (peek() == '[') {
                header(line_start);
            } else if (peek() == '#' || at_newline() || at_end()) {
                line_end();
            } else {
                top_keyval(line_start);
            }
        }
    }

    // ---- keys

    std::string simple_key() {
        // A multi-line string cannot be a key: three quotes fall through to the bare-key scan,
        // which matches nothing and fails.
        if (peek() == '"' && !starts("\"\"\"")) return basic_string();
        if (peek() == '\'' && !starts("'''")) return literal_string();
        std::size_t start = p_;
        while (is_bare(peek()) && !at_end()) ++p_;
        if (p_ == start) fail("expected a key");
        return std::string(s_.substr(start, p_ - start));
    }
    Path key(Span& span) {
        Path path;
        span.begin = p_;
        for (;;) {
            path.push_back(simple_key());
            // Set before blanks are skipped, so for "a . b = 1" the span covers "a . b" without
            // the blank before the equals sign.
            span.end = p_;
            skip_ws();
            if (peek() != '.') return path;
            ++p_;
            skip_ws();
        }
    }

    // ---- tables

    static Node* add_child(Node& parent, const std::string& name, Kind kind) {
        parent.children.emplace_back(name, std::make_unique<Node>());
        Node* node = parent.children.back().second.get();
        node->kind = kind;
        return node;
    }

    // Walks from the root to the named table, creating missing steps, and makes it the target of
    // the key-values that follow. The rest of the line is read before the tree is touched, so p_
    // already stands at the next line when the section is recorded.
    void header(std::size_t line_start) {
        bool array = starts("[[");
        p_ += array ? 2 : 1;
        skip_ws();
        Span span;
        Path path = key(span);
        expect(']', "]");
        if (array) expect(']', "]]");
        line_end();
        int index = static_cast<int>(doc_.sections_.size());
        Node* node = doc_.root_.get();
        for (std::size_t i = 0; i + 1 < path.size(); ++i) {
            Node* next = node->child(path[i]);
            if (!next) {
                next = add_child(*node, path[i], Kind::table);
            } else if (next->kind == Kind::array_of_tables) {
                // A path through an array of tables means its newest item: after [[a]], the header
                // [a.b] puts b in the last a. There is such an item, since the header that creates
                // the array also adds one.
                next = next->items.back().get();
            }
            if (!next->is_table() || next->frozen) fail("cannot extend " + path[i]);
            node = next;
        }
        Node* target = node->child(path.back());
        if (array) {
            if (!target) target = add_child(*node, path.back(), Kind::array_of_tables);
            if (target->kind != Kind::array_of_tables || target->frozen)
                fail("cannot append to " + path.back());
            // Each [[name]] header adds a fresh item, so the same keys may appear again under it.
            target->items.push_back(std::make_unique<Node>());
            target = target->items.back().get();
        } else if (!target) {
            target = add_child(*node, path.back(), Kind::table);
        } else if (!target->is_table() || target->made != Made::implicit) {
            fail("table defined twice");
        }
        target->made = Made::header;
        target->section = index;
        doc_.sections_.push_back(Section{path, array, {line_start, p_}, p_});
        table_ = target;
        table_path_ = std::move(path);
        section_ = index;
    }

    // The table that dotted key `path` (all but its last part) names below `from`, made
    // where missing. `open` tells whether tables made by headers or other sections may be
    // extended: never at top level, always inside the inline table being read.
    Node* dotted_parent(Node& from, const Path& path, bool in_inline) {
        Node* node = &from;
        for (std::size_t i = 0; i + 1 < path.size(); ++i) {
            Node* next = node->child(path[i]);
            if (!next) {
                next = add_child(*node, path[i], Kind::table);
                next->made = Made::dotted;
                next->section = section_;
            } else if (!next->is_table() || next->frozen) {
                fail("cannot extend " + path[i]);
            } else if (!in_inline) {
                // Tables written by a header, or by dotted keys in another section, are closed to
                // dotted keys here.
                if (next->made == Made::header ||
                    (next->made == Made::dotted && next->section != section_))
                    fail("cannot extend " + path[i] + " here");
                // Claims the table for this section. After [a.b.c] and then [a] with b.d = 1, b
                // turns from implicit to dotted, so a later [a.b] is refused as a second
                // definition.
                if (next->made == Made::implicit) {
                    next->made = Made::dotted;
                    next->section = section_;
                }
            }
            node = next;
        }
        return node;
    }

    void top_keyval(std::size_t line_start) {
        int index = static_cast<int>(doc_.keyvals_.size());
        // The slot is reserved before the value is read, because an inline table in the value
        // appends entries of its own; this one then comes before them.
        doc_.keyvals_.emplace_back();
        Span key_span;
        Path rel = key(key_span);
        expect('=', "=");
        skip_ws();
        Node* parent = dotted_parent(*table_, rel, false);
        // Also catches a name already taken by a table, not just by a plain value.
        if (parent->child(rel.back())) fail("duplicate key " + rel.back());
        // The kind is a placeholder that parse_value replaces.
        Node* value = add_child(*parent, rel.back(), Kind::string);
        // Under [a], the key b.c gets the path a, b, c. Items of an array of tables share one
        // path, as it holds no index.
        Path path = table_path_;
        path.insert(path.end(), rel.begin(), rel.end());
        Span value_span{p_, 0};
        parse_value(*value, &path, index);
        value_span.end = p_;
        line_end();
        // Looked up only now, since entries added while the value was read may have moved the
        // vector's storage. The line span runs past any comment and the line break.
        KeyVal& kv = doc_.keyvals_[index];
        kv.path = std::move(path);
        kv.line = {line_start, p_};
        kv.key = key_span;
        kv.value = value_span;
        kv.section = section_;
        // Moves the end of the section's key-values on to this line; -1 means the key stands above
        // the first header, which is tracked apart.
        if (section_ >= 0)
            doc_.sections_[section_].last_keyval_end = p_;
        else
            doc_.root_keyvals_end_ = p_;
    }

    // ---- values

    // Reads a value into `node`. `path` is where it stands when it can be addressed by a
    // path (not inside a static array); `keyval` the key-value it belongs to.
    void parse_value(Node& node, const Path* path, int keyval) {
        // Nodes inside an array have no path, so they are tied to no key-value.
        node.keyval = path ? keyval : -1;
        // A written value cannot be extended later. inline_table lifts this while it reads its own
        // members and then sets it again.
        node.frozen = true;
        node.value.begin = p_;
        char c = peek();
        if (at_end()) fail("expected a value");
        if (c == '"') {
            node.kind = Kind::string;
            node.string = starts("\"\"\"") ? multiline('"') : basic_string();
        } else if (c == '\'') {
            node.kind = Kind::string;
            node.string = starts("'''") ? multiline('\'') : literal_string();
        } else if (c == '[') {
            array(node);
        } else if (c == '{') {
            inline_table(node, path);
        } else if (starts("true") && !is_bare(peek(4))) {
            node.kind = Kind::boolean;
            node.boolean = true;
            p_ += 4;
        } else if (starts("false") && !is_bare(peek(5))) {
            node.kind = Kind::boolean;
            p_ += 5;
        } else {
            scalar(node);
        }
        node.value.end = p_;
    }

    void array(Node& node) {
        node.kind = Kind::array;
        ++p_;
        for (;;) {
            skip_array_space();
            // Checked at the start of each round, so both an empty array and a comma before the
            // closing bracket, as in [1, 2, ], are accepted.
            if (peek() == ']') break;
            node.items.push_back(std::make_unique<Node>());
            // The null path means that inline tables within the array record no key-values.
            parse_value(*node.items.back(), nullptr, -1);
            skip_array_space();
            if (peek() == ',') {
                ++p_;
                continue;
            }
            if (peek() != ']') fail("expected , or ]");
            break;
        }
        ++p_;
    }

    void inline_table(Node& node, const Path* path) {
        node.kind = Kind::table;
        node.made = Made::inline_table;
        // Opened so that dotted keys such as a.x and a.y inside the braces can build up the same
        // subtable; freeze closes it at the end.
        node.frozen = false;
        ++p_;
        skip_ws();
        if (peek() == '}') {
            ++p_;
            freeze(node);
            return;
        }
        for (;;) {
            int index = -1;
            if (path) {
                index = static_cast<int>(doc_.keyvals_.size());
                doc_.keyvals_.emplace_back();
                // Members are kept as indexes into keyvals_, which stay right when that vector
                // reallocates.
                node.members.push_back(index);
            }
            Span key_span;
            Path rel = key(key_span);
            expect('=', "=");
            skip_ws();
            Node* parent = dotted_parent(node, rel, true);
            if (parent->child(rel.back())) fail("duplicate key " + rel.back());
            Node* value = add_child(*parent, rel.back(), Kind::string);
            Path full;
            if (path) {
                full = *path;
                full.insert(full.end(), rel.begin(), rel.end());
            }
            Span value_span{p_, 0};
            parse_value(*value, path ? &full : nullptr, index);
            value_span.end = p_;
            if (path) {
                KeyVal& kv = doc_.keyvals_[index];
                kv.path = std::move(full);
                // Several members can share a line, so the span runs from the key to the end of
                // the value, without comma or line break.
                kv.line = {key_span.begin, p_};
                kv.key = key_span;
                kv.value = value_span;
                kv.section = section_;
                kv.inline_table = &node;
            }
            skip_ws();
            // After a comma the loop insists on another key, so {a = 1,} fails. Only blanks and
            // tabs are skipped, so a line break between members fails too.
            if (peek() == ',') {
                ++p_;
                skip_ws();
                continue;
            }
            expect('}', "} or ,");
            break;
        }
        freeze(node);
    }

    static void freeze(Node& node) {
        node.frozen = true;
        // Goes down the children because tables made by dotted keys inside the braces never went
        // through parse_value and are still open.
        for (auto& [name, child] : node.children) freeze(*child);
    }

    // Sets only the kind; the number or date itself is not stored, and its text is found through
    // the node's value span. Dates and times are tried first, since 1979-05-27 would otherwise be
    // taken whole as one token and refused as a number.
    void scalar(Node& node) {
        if (date_ahead()) {
            node.kind = Kind::datetime;
            datetime();
            return;
        }
        if (time_ahead()) {
            node.kind = Kind::datetime;
            time();
            return;
        }
        std::size_t start = p_;
        while (!at_end() && (is_bare(peek()) || peek() == '+' || peek() == '.')) ++p_;
        auto kind = number_kind(s_.substr(start, p_ - start));
        if (!kind) {
            // Steps back so that the error points at the start of the token and not past it.
            p_ = start;
            fail("invalid value");
        }
        node.kind = *kind;
    }

    // ---- dates and times

    bool digits_ahead(std::size_t from, std::size_t count) const {
        for (std::size_t i = 0; i < count; ++i)
            if (!is_digit(peek(from + i)) || p_ + from + i >= s_.size()) return false;
        return true;
    }
    bool date_ahead() const {
        return digits_ahead(0, 4) && peek(4) == '-' && digits_ahead(5, 2) && peek(7) == '-' &&
               digits_ahead(8, 2);
    }
    bool time_ahead() const { return digits_ahead(0, 2) && peek(2) == ':'; }
    // Reads exactly `count` digits and moves past them, or fails without moving.
    int number(std::size_t count) {
        if (!digits_ahead(0, count)) fail("invalid date or time");
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) value = value * 10 + (s_[p_++] - '0');
        return value;
    }
    // Entered only when date_ahead has seen the full shape, so the two separators can be skipped
    // unchecked.
    void datetime() {
        int year = number(4);
        ++p_;
        int month = number(2);
        ++p_;
        int day = number(2);
        static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        // The month is tested before it serves as an index. The table allows 29 days in February,
        // and the last test takes that back in other years: 1900-02-29 fails, 2000-02-29 passes.
        if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] ||
            (month == 2 && day == 29 && !leap))
            fail("invalid date");
        bool t = peek() == 'T' || peek() == 't';
        // A blank joins date and time only if two digits and a colon follow it. In "1979-05-27 #
        // note" the value ends at the day, and the blank is left for line_end.
        bool space = peek() == ' ' && digits_ahead(1, 2) && peek(3) == ':';
        if (!t && !space) return;
        ++p_;
        time();
        // The offset is optional and is read only after a date; a time standing alone goes
        // straight to time().
        if (peek() == 'Z' || peek() == 'z') {
            ++p_;
        } else if (peek() == '+' || peek() == '-') {
            ++p_;
            int hour = number(2);
            expect(':', ":");
            int minute = number(2);
            if (hour > 23 || minute > 59) fail("invalid offset");
        }
    }
    // Seconds are required and 60 is refused. Fraction digits may be any number, but a point needs
    // at least one after it.
    void time() {
        int hour = number(2);
        expect(':', ":");
        int minute = number(2);
        expect(':', ":");
        int second = number(2);
        if (hour > 23 || minute > 59 || second > 59) fail("invalid time");
        if (peek() == '.') {
            ++p_;
            if (!is_digit(peek()) || at_end()) fail("invalid fraction");
            while (is_digit(peek()) && !at_end()) ++p_;
        }
    }

    // ---- strings

    void escape(std::string& out) {
        ++p_;  // the backslash
        char c = peek();
        if (at_end()) fail("unfinished escape");
        ++p_;
        switch (c) {
            case 'b':
                out += '\b';
                return;
            case 't':
                out += '\t';
                return;
            case 'n':
                out += '\n';
                return;
            case 'f':
                out += '\f';
                return;
            case 'r':
                out += '\r';
                return;
            case '"':
                out += '"';
                return;
            case '\\':
                out += '\\';
                return;
            case 'u':
            case 'U': {
                std::size_t count = c == 'u' ? 4 : 8;
                char32_t code = 0;
                for (std::size_t i = 0; i < count; ++i, ++p_) {
                    char h = peek();
                    if (at_end() || !hex(h)) fail("invalid unicode escape");
                    code = code * 16 + static_cast<char32_t>(is_digit(h) ? h - '0'
                                                             : h >= 'a'  ? h - 'a' + 10
                                                                         : h - 'A' + 10);
                }
                // Surrogates have no valid UTF-8 form and nothing lies above 0x10FFFF, so
                // append_utf8 gets only values it can encode.
                if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                    fail("escape is not a scalar value");
                append_utf8(out, code);
                return;
            }
            default:
                // Moves back on to the letter, so the error names its offset.
                --p_;
                fail("invalid escape");
        }
    }

    std::string basic_string() {
        std::string out;
        ++p_;
        for (;;) {
            // Tested before the control check, so that a missing quote is reported as an
            // unterminated string.
            if (at_end() || at_newline()) fail("unterminated string");
            char c = peek();
            if (c == '"') {
                ++p_;
                return out;
            }
            if (c == '\\') {
                escape(out);
                continue;
            }
            if (is_control(static_cast<unsigned char>(c))) fail("control character in string");
            out += c;
            ++p_;
        }
    }

    std::string literal_string() {
        ++p_;
        std::size_t start = p_;
        for (;;) {
            if (at_end() || at_newline()) fail("unterminated string");
            char c = peek();
            if (c == '\'') break;
            if (is_control(static_cast<unsigned char>(c))) fail("control character in string");
            ++p_;
        }
        // There are no escapes to undo, so the text is cut out in one piece.
        std::string out(s_.substr(start, p_ - start));
        ++p_;
        return out;
    }

    // Closing delimiter of a multi-line string: up to two more quotes belong to the text.
    bool close_multiline(char quote, std::string& out) {
        std::size_t run = 0;
        while (peek(run) == quote && p_ + run < s_.size()) ++run;
        // One or two quotes are ordinary text; the caller adds the first and looks again.
        if (run < 3) return false;
        if (run > 5) fail("too many quotes");
        // A run of four closes the string and leaves one quote in the text, five leave two, and
        // six are refused above.
        out.append(run - 3, quote);
        p_ += run;
        return true;
    }

    // A multi-line string: basic (escapes, line-ending backslash) or literal.
    std::string multiline(char quote) {
        std::string out;
        p_ += 3;
        // A line break straight after the opening quotes is not part of the text.
        if (at_newline()) newline();
        for (;;) {
            if (at_end()) fail("unterminated string");
            char c = peek();
            if (c == quote && close_multiline(quote, out)) return out;
            if (at_newline()) {
                // A CRLF in the source becomes a single line feed in the value, so the string does
                // not depend on the file's line endings.
                if (c == '\r') ++p_;
                ++p_;
                out += '\n';
                continue;
            }
            if (c == '\\' && quote == '"') {
                backslash(out);
                continue;
            }
            if (is_control(static_cast<unsigned char>(c))) fail("control character in string");
            out += c;
            ++p_;
        }
    }

    // In a multi-line basic string a backslash that ends a line trims the line break and
    // the blanks after it; any other is an escape.
    void backslash(std::string& out) {
        // Looks ahead with its own index, so that p_ is still on the backslash if escape() has to
        // take over. A backslash followed by blanks and then text ends there as an invalid escape.
        std::size_t q = p_ + 1;
        while (q < s_.size() && (s_[q] == ' ' || s_[q] == '\t')) ++q;
        bool ends_line =
            q < s_.size() &&
            (s_[q] == '\n' || (s_[q] == '\r' && q + 1 < s_.size() && s_[q + 1] == '\n'));
        if (!ends_line) return escape(out);
        p_ = q;
        // Takes further empty lines and the next line's indentation too, so the text resumes at
        // the first character that is neither blank nor line break.
        while (!at_end() && (peek() == ' ' || peek() == '\t' || at_newline())) {
            if (peek() == '\r') ++p_;
            ++p_;
        }
    }
};

std::optional<Document> Document::parse(std::string_view text, std::string* error) {
    return Parser(text).run(error);
}

// Returns null when a part is missing or when the path leads on through a plain value. An empty
// path gives the root.
const Node* Document::find(const Path& path) const {
    const Node* node = root_.get();
    for (const auto& part : path) {
        // Steps into the newest item only if more parts follow, so a path that ends at an array of
        // tables returns the array node itself.
        if (node->kind == Kind::array_of_tables) node = node->items.back().get();
        if (!node->is_table()) return nullptr;
        node = node->child(part);
        if (!node) return nullptr;
    }
    return node;
}

// The first line break decides for the whole text; a text with none gets a plain line feed.
std::string_view Document::newline() const {
    auto at = text_.find('\n');
    return at != std::string::npos && at > 0 && text_[at - 1] == '\r' ? "\r\n" : "\n";
}

}  // namespace kestrovan::support::toml
