/*
 * Runs the TOML reader and editor over tables of small documents, with tomllib, reached through
 * tomllib_read, as a second judge. The reader must take each text of kValid and refuse each of
 * kInvalid, and tomllib must agree, so a wrong table entry fails as well. The edit cases parse a
 * text, apply one edit and compare the whole resulting text, after which tomllib reads what was
 * written. The remaining tests look at decoded values, at the source positions kept for them, and
 * at quoting.
 */
#include "kestrovan/support/toml.hpp"

#include <gtest/gtest.h>

#include "tomllib.hpp"

namespace toml_test {

using namespace kestrovan::support::toml;
using kestrovan::testing::tomllib_read;

namespace {

// Each entry is a whole document, and several have a near twin in kInvalid that marks the border
// of a rule. A multi-line string may end in five quotes, two of content and three that close it,
// while the twin with six is refused.
const std::vector<std::string> kValid = {
    "",
    "\n\n# only a comment\n",
    "a = 1",
    "a = 1\r\nb = 2\r\n",
    "a=1\n\"quoted key\" = 'x'\n'lit.key' = \"y\"\n",
    "a.b.c = 1\na.b.d = 2\na.e = 3\n",
    " a . \"b\" . c = true # comment\n",
    "s = \"tab\\t nl\\n quote\\\" bs\\\\ \\u00e9 \\U0001F600\"\n",
    "s = \"\"\"\nline one\nline two \\\n    continued\"\"\"\n",
    "s = \"\"\"two quotes at the end\"\"\"\"\"\n",
    "s = '''\nraw \\n text'''\n",
    "s = ''''one quote''''\n",
    "s = \"\\t\ttab\"\n",
    "i = [0, +1, -1, 1_000, 0xDEAD_beef, 0o755, 0b1010]\n",
    "f = [1.0, -0.5, 1e10, 1E-5, 6.626e-34, 1_0.0_1, inf, -inf, +nan, 0e0]\n",
    "d = [1979-05-27T07:32:00Z, 1979-05-27 07:32:00.999-07:00, 1979-05-27, 07:32:00, "
    "2000-02-29T00:00:00]\n",
    "a = [\n  1, # one\n  2,\n]\n",
    "a = [ [1, 2], [\"x\", 1.5], [] ]\n",
    "t = { a = 1, b.c = \"x\", d = { e = [1] } }\n",
    "t = {}\n",
    "[a]\nx = 1\n[b]\n[a.c]\ny = 2\n",
    "[a.b.c]\n[a]\nx = 1\n",
    "[ a . b ]\nx = 1\n",
    "[[arr]]\nx = 1\n[[arr]]\nx = 2\n[arr.sub]\ny = 3\n",
    "[fruit]\napple.color = 'red'\napple.taste.sweet = true\n[fruit.apple.texture]\nsmooth = "
    "true\n",
    "a.b = 1\n[a.c]\nx = 2\n",
    "[a]#comment\nx = 1 # c\n",
    "\"\" = 1\n",
    "emoji = \"\xF0\x9F\x98\x80\"\n",
};

// Many of these are about defining a table twice. `[a.b.c]` then `[a]` is valid above, since `a`
// existed only as a step on the way to `c`; here `[a.b]` followed by `b.y = 2` under `[a]` is
// refused, because a dotted key may not add to a table that has its own header.
const std::vector<std::string> kInvalid = {
    "a = 1\na = 2\n",
    "a = 1 b = 2\n",
    "a =\n",
    "= 1\n",
    "a = 01\n",
    "a = 1__0\n",
    "a = _1\n",
    "a = 1.\n",
    "a = .5\n",
    "a = +0x1\n",
    "a = 0x\n",
    "a = 1e\n",
    "a = truex\n",
    "a = \"unterminated\n",
    "a = \"bad \\q escape\"\n",
    "a = \"\\uD800\"\n",
    "a = \"control \x01\"\n",
    "a = 'multi\nline'\n",
    "a = \"\"\"too many\"\"\"\"\"\"\n",
    "a = 1979-02-30\n",
    "a = 1979-13-01\n",
    "a = 1979-05-27T25:00:00\n",
    "a = 1979-05-27 07:32\n",
    "a = [1 2]\n",
    "a = [1,,2]\n",
    "t = { a = 1, }\n",
    "t = { a = 1,\n b = 2 }\n",
    "t = { a = 1, a = 2 }\n",
    "t = { a = { b = 1 }, a.c = 2 }\n",
    "t = { a = 1 }\nt.b = 2\n",
    "[a]\n[a]\n",
    "[a]\nb = 1\n[a.b]\n",
    "a.b = 1\n[a]\n",
    "[a.b]\nx = 1\n[a]\nb.y = 2\n",
    "[x]\na.b = 1\n[y]\n[x]\n",
    "[x]\na.b = 1\n[y]\n[x.a]\nb = 2\n",
    "a = [1]\n[[a]]\n",
    "[[a]]\n[a]\n",
    "[a]\n[[a]]\n",
    "a = 1\n[a]\n",
    "a = 1\n[a.b]\n",
    "[a]]\n",
    "[[a] ]\n",
    "[a\n",
    "a = 1\rb = 2\n",
    "# bad control \x7f\n",
    "key with space = 1\n",
};

}  // namespace

TEST(TomlReader, AgreesWithTomllibOnValidAndInvalidDocuments) {
    // One call reads the whole list, and answer i belongs to document i.
    auto valid = tomllib_read(kValid);
    for (std::size_t i = 0; i < kValid.size(); ++i) {
        std::string error;
        EXPECT_TRUE(Document::parse(kValid[i], &error)) << kValid[i] << ": " << error;
        // Tests the table rather than the reader: an entry that both the table and the reader get
        // wrong would otherwise pass unnoticed.
        EXPECT_TRUE(valid[i]) << "tomllib refuses a case meant valid: " << kValid[i];
    }
    auto invalid = tomllib_read(kInvalid);
    for (std::size_t i = 0; i < kInvalid.size(); ++i) {
        EXPECT_FALSE(Document::parse(kInvalid[i])) << kInvalid[i];
        EXPECT_FALSE(invalid[i]) << "tomllib accepts a case meant invalid: " << kInvalid[i];
    }
}

TEST(TomlReader, RefusesTextThatIsNotUtf8) {
    // One fault in each place text can stand: a byte that UTF-8 never uses in a string, an
    // overlong U+0000 in a comment, and the surrogate U+D800 in a key.
    for (const char* text : {"a = \"\xff\"\n", "# \xC0\x80\n", "\xED\xA0\x80 = 1\n"})
        EXPECT_FALSE(Document::parse(text)) << text;
}

TEST(TomlReader, DecodesStringsAndRecordsWhereThingsStand) {
    auto doc = Document::parse(
                   "# head\n[mcp_servers.x]\ncommand = \"a\\tb\"\nargs = ['--x', \"\"\"y\"\"\"]\n"
                   "env = { K = 'v' }\n")
                   .value();
    const Node* command = doc.find({"mcp_servers", "x", "command"});
    ASSERT_TRUE(command);
    // The source holds a backslash and a `t`; the node holds the tab they stand for.
    EXPECT_EQ(command->string, "a\tb");
    const Node* args = doc.find({"mcp_servers", "x", "args"});
    ASSERT_TRUE(args);
    ASSERT_EQ(args->kind, Kind::array);
    // Stops the test here if the array is short, since items[1] is read next.
    ASSERT_EQ(args->items.size(), 2u);
    EXPECT_EQ(args->items[1]->string, "y");
    // `mcp_servers` has no header of its own and exists only because `[mcp_servers.x]` names it on
    // the way, which sets it apart from `x` and from the braces of `env`.
    EXPECT_EQ(doc.find({"mcp_servers"})->made, Made::implicit);
    EXPECT_EQ(doc.find({"mcp_servers", "x"})->made, Made::header);
    EXPECT_EQ(doc.find({"mcp_servers", "x", "env"})->made, Made::inline_table);
    // A node refers to its source by an index into keyvals(), not by a pointer.
    const KeyVal& kv = doc.keyvals()[command->keyval];
    // Spans run from begin up to but not including end, and cover raw source: the value here is
    // six characters, with both quotes and the escape still undecoded.
    EXPECT_EQ(doc.text().substr(kv.value.begin, kv.value.end - kv.value.begin), "\"a\\tb\"");
    // The line span takes in its newline, so cutting it out leaves no empty line behind.
    EXPECT_EQ(doc.text().substr(kv.line.begin, kv.line.end - kv.line.begin),
              "command = \"a\\tb\"\n");
    // Only a header written in the text counts as a section; the implicit `mcp_servers` and the
    // inline `env` add none.
    EXPECT_EQ(doc.sections().size(), 1u);
    EXPECT_FALSE(doc.find({"mcp_servers", "y"}));
}

namespace {

enum class Op { set, remove, append };

struct EditCase {
    const char* name;
    std::string before;
    Op op;
    // Keys from the root down, one element for each key, unquoted: a dot inside an element belongs
    // to the key.
    Path path;
    std::string value;  // set: the value; append: one line
    // The whole text expected, or nullopt where the editor must refuse. An edit with nothing to do
    // is no refusal: removing an absent key expects the text of `before` again.
    std::optional<std::string> after;
};

// Comments and blank lines show where an edit may reach. Setting `t.z` puts the line straight
// after `x = 1`, before the blank line and `# next`, so that comment stays with `[u]`. Removing
// `s.k` takes both `[s.k]` and the distant `[s.k.env]`, but leaves `# about u` between them.
const std::vector<EditCase> kEdits = {
    {"replace a value in place",
     "# c\na = 1 # keep\nb = 2\n",
     Op::set,
     {"a"},
     "\"x\"",
     "# c\na = \"x\" # keep\nb = 2\n"},
    {"add a key after the section's last key",
     "[t]\nx = 1\n\n# next\n[u]\ny = 2\n",
     Op::set,
     {"t", "z"},
     "true",
     "[t]\nx = 1\nz = true\n\n# next\n[u]\ny = 2\n"},
    {"add a key to a header without keys",
     "[t]\n[u]\n",
     Op::set,
     {"t", "z"},
     "1",
     "[t]\nz = 1\n[u]\n"},
    {"add a key at the end of a text without newline",
     "[t]\nx = 1",
     Op::set,
     {"t", "z"},
     "2",
     "[t]\nx = 1\nz = 2\n"},
    {"keep the indentation of the section",
     "[t]\n  x = 1\n",
     Op::set,
     {"t", "y"},
     "2",
     "[t]\n  x = 1\n  y = 2\n"},
    {"keep CRLF line ends",
     "[t]\r\nx = 1\r\n",
     Op::set,
     {"t", "y"},
     "2",
     "[t]\r\nx = 1\r\ny = 2\r\n"},
    {"add to a dotted table in dotted form",
     "[s]\nk.a = 1\nk.b = 2\nother = 3\n",
     Op::set,
     {"s", "k", "c"},
     "4",
     "[s]\nk.a = 1\nk.b = 2\nk.c = 4\nother = 3\n"},
    {"add to a root dotted table",
     "s.k.a = 1\nz = 0\n",
     Op::set,
     {"s", "k", "c"},
     "4",
     "s.k.a = 1\ns.k.c = 4\nz = 0\n"},
    {"add to an inline table",
     "t = { a = 1 }\n",
     Op::set,
     {"t", "b"},
     "2",
     "t = { a = 1, b = 2 }\n"},
    {"add to an empty inline table", "t = {}\n", Op::set, {"t", "b"}, "2", "t = { b = 2 }\n"},
    {"add below an inline table's member",
     "t = { k = { a = 1 } }\n",
     Op::set,
     {"t", "k", "b"},
     "2",
     "t = { k = { a = 1, b = 2 } }\n"},
    {"new table inside an inline table",
     "t = { a = 1 }\n",
     Op::set,
     {"t", "k", "b"},
     "2",
     "t = { a = 1, k.b = 2 }\n"},
    {"define an implicit table by a new header",
     "[t.u]\nx = 1\n",
     Op::set,
     {"t", "y"},
     "2",
     "[t.u]\nx = 1\n\n[t]\ny = 2\n"},
    {"a table written as its own replaced by a key",
     "[t]\na = 1\n[t.k]\nx = 1\n",
     Op::set,
     {"t", "k"},
     "3",
     "[t]\na = 1\nk = 3\n"},
    {"path through a value is refused", "a = 1\n", Op::set, {"a", "b"}, "1", std::nullopt},
    {"path through an array of tables is refused",
     "[[a]]\nx = 1\n",
     Op::set,
     {"a", "x"},
     "2",
     std::nullopt},
    {"a value that is not TOML is refused", "a = 1\n", Op::set, {"a"}, "not toml", std::nullopt},
    {"remove a key line",
     "# c\na = 1\nb = 2 # b\nc = 3\n",
     Op::remove,
     {"b"},
     "",
     "# c\na = 1\nc = 3\n"},
    {"remove a section and its sub-sections, keep what follows",
     "[s]\nq = 0\n[s.k]\nx = 1\n# about u\n\n[u]\ny = 2\n[s.k.env]\nE = 'v'\n",
     Op::remove,
     {"s", "k"},
     "",
     "[s]\nq = 0\n# about u\n\n[u]\ny = 2\n"},
    {"remove every dotted line of a table",
     "[s]\nk.a = 1\nz = 0\nk.b.c = 2\n",
     Op::remove,
     {"s", "k"},
     "",
     "[s]\nz = 0\n"},
    {"remove a middle inline member",
     "t = { a = 1, k = { x = 1 }, b = 2 }\n",
     Op::remove,
     {"t", "k"},
     "",
     "t = { a = 1, b = 2 }\n"},
    {"remove the last inline member",
     "t = { a = 1,  k = 2 }\n",
     Op::remove,
     {"t", "k"},
     "",
     "t = { a = 1 }\n"},
    {"remove the only inline member", "t = { k = 2 }\n", Op::remove, {"t", "k"}, "", "t = {}\n"},
    {"remove dotted inline members",
     "t = { k.a = 1, b = 2, k.c = 3 }\n",
     Op::remove,
     {"t", "k"},
     "",
     "t = { b = 2 }\n"},
    {"remove what is absent changes nothing",
     "# x\na = 1\n",
     Op::remove,
     {"b", "c"},
     "",
     "# x\na = 1\n"},
    {"remove the table at the end with the blank line before it",
     "a = 1\n\n[s.k]\nx = 1\n",
     Op::remove,
     {"s", "k"},
     "",
     "a = 1\n"},
    {"append a table", "a = 1", Op::append, {"s", "k"}, "x = 1", "a = 1\n\n[s.k]\nx = 1\n"},
    {"append a table to an empty text", "", Op::append, {"s", "k"}, "x = 1", "[s.k]\nx = 1\n"},
    {"append a table that exists is refused", "[s]\n", Op::append, {"s"}, "x = 1", std::nullopt},
    {"append a table below an inline table is refused",
     "s = {}\n",
     Op::append,
     {"s", "k"},
     "x = 1",
     std::nullopt},
};

}  // namespace

TEST(TomlEditor, ChangesOnlyWhatItIsAskedTo) {
    // Gathers the results so that tomllib is asked once, after the loop.
    std::vector<std::string> written;
    for (const auto& c : kEdits) {
        // Parsed anew for each case, so no edit builds on an earlier one.
        auto doc = Document::parse(c.before);
        ASSERT_TRUE(doc) << c.name;
        std::optional<std::string> after;
        switch (c.op) {
            case Op::set:
                after = set(*doc, c.path, c.value);
                break;
            case Op::remove:
                after = remove(*doc, c.path);
                break;
            case Op::append:
                // The braces make a list of one line, given without a line end; the editor adds
                // that itself.
                after = append_table(*doc, c.path, {c.value});
                break;
        }
        // Compares optionals, so two refusals are equal, and a refusal never equals a text, not
        // even an empty one.
        EXPECT_EQ(after, c.after) << c.name;
        if (after) written.push_back(*after);
    }
    // Refused edits left nothing in `written`, so i does not index kEdits here, and a failure
    // shows the text instead of the case name.
    auto read = tomllib_read(written);
    for (std::size_t i = 0; i < written.size(); ++i)
        EXPECT_TRUE(read[i]) << "tomllib refuses what the editor wrote: " << written[i];
}

TEST(TomlEditor, QuotesTextAndKeysSoThatTheyReadBack) {
    // A quote, a backslash, a tab, a newline, two control characters that need a numeric escape,
    // and a two-byte letter.
    std::string odd = "a\"b\\c\td\ne\x01\x7f\xC3\xA9";
    auto doc = Document::parse("").value();
    // The document is empty, so set must create both outer tables. `k.x` has to come out quoted,
    // or it would read back as `k` holding `x`. The value goes in as TOML source, hence quote().
    auto text = set(doc, {"odd key", "k.x", "plain-key_1"}, quote(odd));
    ASSERT_TRUE(text);
    auto read = tomllib_read({*text});
    ASSERT_TRUE(read[0]);
    // Read back by tomllib as well as by Document: an escaping mistake shared by quote() and the
    // project's own reader would cancel out in the next check.
    EXPECT_EQ((*read[0])["odd key"]["k.x"]["plain-key_1"], odd);
    EXPECT_EQ(Document::parse(*text)->find({"odd key", "k.x", "plain-key_1"})->string, odd);
}

}  // namespace toml_test
