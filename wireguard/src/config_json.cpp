// The JSON form of a configuration, as the profile library stores it.
#include <kestrovan/wireguard/config.hpp>

#include "kestrovan/support/strict_json.hpp"

#include <array>
#include <limits>
#include <set>
#include <vector>

namespace kestrovan_wireguard::config {

using kestrovan::support::fail;

namespace {

// Converts a configuration to JSON and back. Reading starts from text or from a parsed value; both
// shapes, object and array, are reduced to nine pointers in the order of this table, and one
// reader then fills the fields by position. The order here must therefore match the indexes in
// `read_fields`, and the names must match those written by `to_json`. Each refusal gives the same
// code, so a caller cannot tell the causes apart.
constexpr std::array<const char*, 9> keys = {"private_key", "public_key",  "preshared_key",
                                             "addresses",   "allowed_ips", "endpoint",
                                             "keepalive",   "mtu",         "listen_port"};
// The profile library reports any refusal of the stored form as this code.
constexpr const char* malformed = "wireguard-storage";

// Starting from array() makes an empty list come out as [] rather than null, which `read_networks`
// would refuse.
nlohmann::ordered_json network_list(const std::vector<Network>& list) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& network : list) out.push_back(network.text());
    return out;
}

// All or nothing: one entry that is not a string or does not parse refuses the whole list. An
// empty array is accepted and gives an empty list, not nullopt.
std::optional<std::vector<Network>> read_networks(const nlohmann::json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<Network> out;
    for (const auto& item : value) {
        if (!item.is_string()) return std::nullopt;
        auto network = Network::parse(item.get_ref<const std::string&>());
        if (!network) return std::nullopt;
        out.push_back(*network);
    }
    return out;
}

// Fractions and numbers written like 25.0 are refused, since the library holds them as floating
// point. Parsed non-negative integers are held as unsigned, but a value built in code may be
// signed, hence the two branches.
std::optional<std::uint64_t> read_unsigned(const nlohmann::json& value, std::uint64_t limit) {
    if (!value.is_number_integer()) return std::nullopt;
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > limit) return std::nullopt;
        return number;
    }
    const auto number = value.get<std::int64_t>();
    // The sign is tested before the cast: -1 would turn into the largest 64-bit number and pass
    // the limit used for the MTU.
    if (number < 0 || static_cast<std::uint64_t>(number) > limit) return std::nullopt;
    return static_cast<std::uint64_t>(number);
}

// Reads the nine values in field order.
Result<Config> read_fields(const std::array<const nlohmann::json*, 9>& field) {
    Config config;
    // Types are checked first because get_ref and get throw on a wrong type, while this reader
    // answers with a failure.
    if (!field[0]->is_string() || !field[1]->is_string() || !field[2]->is_string() ||
        !field[5]->is_string()) {
        return fail(malformed);
    }
    config.private_key = SecretText(field[0]->get_ref<const std::string&>());
    config.public_key = field[1]->get<std::string>();
    config.preshared_key = SecretText(field[2]->get_ref<const std::string&>());
    auto addresses = read_networks(*field[3]);
    auto allowed = read_networks(*field[4]);
    if (!addresses || !allowed) return fail(malformed);
    config.addresses = std::move(*addresses);
    config.allowed_ips = std::move(*allowed);
    config.endpoint = field[5]->get<std::string>();
    const auto u16 = std::numeric_limits<std::uint16_t>::max();
    auto keepalive = read_unsigned(*field[6], u16);
    // Any 64-bit value loads here; an MTU of 9000 is refused only by `Config::validate`.
    auto mtu = read_unsigned(*field[7], std::numeric_limits<std::uint64_t>::max());
    auto port = read_unsigned(*field[8], u16);
    if (!keepalive || !mtu || !port) return fail(malformed);
    config.keepalive = static_cast<std::uint16_t>(*keepalive);
    config.mtu = *mtu;
    config.listen_port = static_cast<std::uint16_t>(*port);
    return config;
}

}  // namespace

// ordered_json keeps insertion order, so the order of these assignments is the order of the
// output.
nlohmann::ordered_json to_json(const Config& config) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["private_key"] = std::string(config.private_key.view());
    out["public_key"] = config.public_key;
    out["preshared_key"] = std::string(config.preshared_key.view());
    out["addresses"] = network_list(config.addresses);
    out["allowed_ips"] = network_list(config.allowed_ips);
    out["endpoint"] = config.endpoint;
    out["keepalive"] = config.keepalive;
    out["mtu"] = config.mtu;
    out["listen_port"] = config.listen_port;
    return out;
}

std::string to_json_text(const Config& config) {
    return to_json(config).dump();
}

Result<Config> from_json(const nlohmann::json& value) {
    std::array<const nlohmann::json*, 9> field{};
    if (value.is_array()) {
        if (value.size() != keys.size()) return fail(malformed);
        for (std::size_t i = 0; i < keys.size(); ++i) field[i] = &value[i];
        return read_fields(field);
    }
    // Nine members, with each of the nine distinct names found below, leaves no room for an
    // unknown key.
    if (!value.is_object() || value.size() != keys.size()) return fail(malformed);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto found = value.find(keys[i]);
        if (found == value.end()) return fail(malformed);
        // The pointers refer into `value`, which outlives the `read_fields` call.
        field[i] = &*found;
    }
    return read_fields(field);
}

Result<Config> from_json_text(std::string_view text) {
    // Parsing keeps the last of two equal keys, so duplicates are caught while parsing.
    std::vector<std::set<std::string>> open;
    // These flags are set inside the callback and acted on only after the parse has ended.
    bool duplicate = false;
    std::size_t depth = 0;
    bool too_deep = false;
    auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::object_start || event == Event::array_start) {
            // Past the readers' depth limit the value is dropped as it is read.
            if (++depth > kestrovan::support::kJsonDepthLimit) too_deep = true;
            // `too_deep` stays set, so each later opening is dropped as well and the text is
            // refused at the end, whatever `depth` then counts.
            if (too_deep) return false;
        }
        if (event == Event::object_end || event == Event::array_end) --depth;
        if (event == Event::object_start) open.emplace_back();
        if (event == Event::object_end && !open.empty()) open.pop_back();
        // Each open object has its own set, so {"a":{"a":1}} passes while {"a":1,"a":2} fails on
        // the second insert. Keys arrive unescaped, so two spellings of one key count as equal.
        if (event == Event::key && !open.empty() &&
            !open.back().insert(parsed.get<std::string>()).second) {
            duplicate = true;
        }
        return true;
    };
    // The parser takes a NUL byte as the end of input, so without this test whatever follows it
    // would go unread.
    if (text.find('\0') != std::string_view::npos) return fail(malformed);
    // The last argument turns exceptions off: a syntax error gives a discarded value instead.
    nlohmann::json value = nlohmann::json::parse(text, watch, false);
    if (value.is_discarded() || duplicate || too_deep) return fail(malformed);
    return from_json(value);
}

}  // namespace kestrovan_wireguard::config
