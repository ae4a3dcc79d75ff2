#include "kestrovan/support/strict_json.hpp"

#include <algorithm>
#include <vector>

namespace kestrovan::support {
namespace {

using json = nlohmann::json;

// Builds the document like nlohmann's own builder, but stops at a repeated key.
class StrictBuilder : public nlohmann::json_sax<json> {
  public:
    explicit StrictBuilder(json& root) : root_(root) {}

    bool null() override { return add(json(nullptr)); }
    bool boolean(bool value) override { return add(json(value)); }
    bool number_integer(number_integer_t value) override { return add(json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return add(json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return add(json(value)); }
    bool string(string_t& value) override { return add(json(std::move(value))); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(json::object()); }
    bool key(string_t& key) override {
        json& object = *stack_.back();
        if (object.contains(key)) return false;
        pending_key_ = std::move(key);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    json* place(json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        json& slot = parent[pending_key_];
        slot = std::move(value);
        return &slot;
    }
    bool add(json value) {
        place(std::move(value));
        return true;
    }
    bool open(json value) {
        stack_.push_back(place(std::move(value)));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    json& root_;
    std::vector<json*> stack_;
    std::string pending_key_;
};

}  // namespace

Result<json> parse_strict(std::string_view text) {
    // nlohmann skips a leading byte-order mark; a strict reader does not.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return fail("invalid JSON");
    json root;
    StrictBuilder builder(root);
    try {
        bool ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
        if (!ok) return fail("invalid JSON");
    } catch (const std::exception&) {
        return fail("invalid JSON");
    }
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
