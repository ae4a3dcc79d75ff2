// JSON readers for outside input. Every one refuses nesting deeper than kJsonDepthLimit
// (copying, comparing and writing a value recurse once per level) and any NUL byte (the
// parser would take it for the end of the text and ignore what follows). The strict reader
// also refuses repeated keys in any object and a byte-order mark, and lets only JSON
// whitespace follow the value. Plus small checks for typed readers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "kestrovan/support/result.hpp"

namespace kestrovan::support {

// Levels of arrays and objects, the outermost counted, that a reader takes. Far above
// anything the application or its peers write.
inline constexpr std::size_t kJsonDepthLimit = 128;

Result<nlohmann::json> parse_strict(std::string_view text);

// Reads like nlohmann's own parser (a repeated key keeps the later value, a byte-order mark
// is skipped), within the depth limit and without NUL bytes.
Result<nlohmann::json> parse_bounded(std::string_view text);

// Builds the value as the parser reads it. Readers that need more than the value (where a
// number stood and how it was written) extend it.
class JsonBuilder : public nlohmann::json_sax<nlohmann::json> {
  public:
    using json = nlohmann::json;
    JsonBuilder(json& root, bool refuse_repeats) : root_(root), refuse_repeats_(refuse_repeats) {}

    bool null() override { return add(json(nullptr)); }
    bool boolean(bool value) override { return add(json(value)); }
    bool number_integer(number_integer_t value) override;
    bool number_unsigned(number_unsigned_t value) override;
    bool number_float(number_float_t value, const string_t& text) override;
    bool string(string_t& value) override { return add(json(std::move(value))); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(json::object()); }
    bool key(string_t& key) override;
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  protected:
    // Each number with its text as written, before it takes its place; `false` stops.
    virtual bool number_text(std::string_view) { return true; }
    // The containers open around the next value, and the key it will have in an object.
    std::size_t depth() const { return stack_.size(); }
    const std::string& pending_key() const { return pending_key_; }

  private:
    json* place(json value);
    bool add(json value) {
        place(std::move(value));
        return true;
    }
    bool open(json value);
    bool close() {
        stack_.pop_back();
        return true;
    }

    json& root_;
    bool refuse_repeats_;
    std::vector<json*> stack_;
    std::string pending_key_;
};

// Runs `builder` over `text` with the limits above; `strict` adds the byte-order mark rule.
Status build_json(std::string_view text, JsonBuilder& builder, bool strict);

// The object holds every key of `required`, and no key outside `required` and `optional`.
Status exact_keys(const nlohmann::json& object, std::initializer_list<std::string_view> required,
                  std::initializer_list<std::string_view> optional = {});

// An integer (not a float, not a boolean) within [min, max].
Result<std::int64_t> integer_in(const nlohmann::json& value, std::int64_t min, std::int64_t max);

}  // namespace kestrovan::support
