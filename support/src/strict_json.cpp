/*
 * Parses JSON through a SAX handler that builds the nlohmann value itself, so that nesting depth
 * and repeated keys can be refused while the text is being read. A handler method that returns
 * false stops the parse, and the caller sees a plain "invalid JSON". parse_strict refuses repeated
 * keys and a leading byte-order mark, and parse_bounded accepts both. The last two functions check
 * the shape of a value already parsed.
 */
#include "kestrovan/support/strict_json.hpp"

#include <algorithm>
#include <string>

namespace kestrovan::support {

using json = nlohmann::json;

bool JsonBuilder::number_integer(number_integer_t value) {
    // A negative integer is written as its value, except zero, which came as "-0".
    if (!number_text(value == 0 ? "-0" : std::to_string(value))) return false;
    return add(json(value));
}

bool JsonBuilder::number_unsigned(number_unsigned_t value) {
    if (!number_text(std::to_string(value))) return false;
    return add(json(value));
}

// The number's own text is passed on, because the double may already be rounded.
bool JsonBuilder::number_float(number_float_t value, const string_t& text) {
    if (!number_text(text)) return false;
    return add(json(value));
}

bool JsonBuilder::key(string_t& key) {
    if (refuse_repeats_ && stack_.back()->contains(key)) return false;
    // Kept until the value arrives, when place() uses it to pick the slot in the parent.
    pending_key_ = std::move(key);
    return true;
}

// Returns where the value now lives, which open() pushes on the stack. That pointer stays good
// because a parent gains no further elements while its newest child is still open.
json* JsonBuilder::place(json value) {
    if (stack_.empty()) {
        root_ = std::move(value);
        return &root_;
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
        parent.push_back(std::move(value));
        return &parent.back();
    }
    // When repeats are allowed the later value wins: {"a":1,"a":2} ends with a as 2.
    json& slot = parent[pending_key_];
    slot = std::move(value);
    return &slot;
}

bool JsonBuilder::open(json value) {
    if (stack_.size() >= kJsonDepthLimit) return false;
    stack_.push_back(place(std::move(value)));
    return true;
}

Status build_json(std::string_view text, JsonBuilder& builder, bool strict) {
    // nlohmann skips a leading byte-order mark; a strict reader does not.
    if (strict && text.starts_with("\xEF\xBB\xBF")) return fail("invalid JSON");
    // The nlohmann lexer takes a NUL byte as the end of input, so text after one would go unread.
    if (text.find('\0') != std::string_view::npos) return fail("invalid JSON");
    try {
        bool ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
        if (!ok) return fail("invalid JSON");
    } catch (const std::exception&) {
        return fail("invalid JSON");
    }
    return {};
}

Result<json> parse_strict(std::string_view text) {
    json root;
    JsonBuilder builder(root, true);
    if (auto built = build_json(text, builder, true); !built) return fail(std::move(built).error());
    return root;
}

Result<json> parse_bounded(std::string_view text) {
    json root;
    JsonBuilder builder(root, false);
    if (auto built = build_json(text, builder, false); !built)
        return fail(std::move(built).error());
    return root;
}

Status exact_keys(const json& object, std::initializer_list<std::string_view> required,
                  std::initializer_list<std::string_view> optional) {
    if (!object.is_object()) return fail("not an object");
    for (auto key : required) {
        if (!object.contains(key)) return fail("missing key");
    }
    for (const auto& item : object.items()) {
        const std::string& key = item.key();
        auto known = [&](std::string_view k) { return k == key; };
        if (std::none_of(required.begin(), required.end(), known) &&
            std::none_of(optional.begin(), optional.end(), known)) {
            return fail("unexpected key");
        }
    }
    return {};
}

Result<std::int64_t> integer_in(const json& value, std::int64_t min, std::int64_t max) {
    std::int64_t number;
    // Tested first because is_number_integer() is also true for unsigned values. One above
    // INT64_MAX, such as 9223372036854775808, must be refused before the cast could turn it
    // negative.
    if (value.is_number_unsigned()) {
        auto raw = value.get<std::uint64_t>();
        if (raw > static_cast<std::uint64_t>(INT64_MAX)) return fail("integer out of range");
        number = static_cast<std::int64_t>(raw);
    } else if (value.is_number_integer()) {
        number = value.get<std::int64_t>();
    } else {
        return fail("not an integer");
    }
    if (number < min || number > max) return fail("integer out of range");
    return number;
}

}  // namespace kestrovan::support
