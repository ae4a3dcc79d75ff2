// The "[Interface]"/"[Peer]" text form and the validation rules; a refusal names the first
// fault and the line it is on.
#include <kestrovan/wireguard/config.hpp>

#include <limits>
#include <set>
#include <utility>

#include "kestrovan/support/host_name.hpp"
#include "kestrovan/support/utf8.hpp"

namespace kestrovan_wireguard::config {

using kestrovan::support::fail;

namespace {

// Reads the text form line by line and applies the validation rules. `parse_detailed` tracks the
// current section and passes each key and value to that section's handler, which stores the field
// and notes its line number. Only after the last line does `check` judge the whole configuration,
// using those numbers to place its fault, so a malformed line anywhere is reported before a broken
// rule. `validate` runs the same rules without line numbers, for a configuration that did not come
// from text.
constexpr std::size_t max_text = 32768;
constexpr std::size_t max_dns = 1024;
constexpr std::size_t max_endpoint = 300;

// Parsing only moves forward through these values, which is how a repeated or misplaced header is
// noticed.
enum class Section { none, interface, peer };

// Decimal digits with an optional single leading "+", within `limit`.
std::optional<std::uint64_t> unsigned_integer(std::string_view text, std::uint64_t limit) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // Also catches a lone "+", whose sign has just been removed.
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the value cannot overflow. With limit 65535 and value
        // 6553, digit 5 passes as (65535 - 5) / 10 is 6553, but digit 6 gives 6552 and is refused.
        // The limit must be at least 9 or the subtraction would wrap.
        if (value > (limit - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The line each field was read from (0: not given), so that a validation fault can
// name it.
struct Lines {
    std::size_t private_key = 0;
    std::size_t public_key = 0;
    std::size_t preshared_key = 0;
    std::size_t addresses = 0;
    std::size_t allowed_ips = 0;
    std::size_t mtu = 0;
    std::size_t endpoint = 0;
};

// A fault of line `line` (filled in by the caller) for the reason.
Fault fault(const char* code, Reason reason) {
    return Fault{code, reason, 0, nullptr};
}

// Stores one entry of the interface section. Only fields that `check` can still refuse have their
// line noted; a listen port is fully judged here. The fault returned has no line yet, as the
// caller supplies it.
std::optional<Fault> interface_key(Config& config, Lines& lines, std::size_t line,
                                   std::string_view key, std::string_view value) {
    if (key == "PrivateKey") {
        // Kept as written and decoded only in `check`, so a bad number further down is reported
        // before a bad key.
        config.private_key = SecretText(value);
        lines.private_key = line;
    } else if (key == "Address") {
        auto list = networks(value);
        if (!list) return fault(invalid_config, Reason::bad_network);
        config.addresses = std::move(*list);
        lines.addresses = line;
    } else if (key == "ListenPort") {
        auto port = unsigned_integer(value, std::numeric_limits<std::uint16_t>::max());
        if (!port) return fault(invalid_config, Reason::bad_number);
        config.listen_port = static_cast<std::uint16_t>(*port);
    } else if (key == "MTU") {
        // Only the number's form matters here: "abc" is a bad number, while 9000 is stored and
        // later refused by the range rule.
        auto mtu = unsigned_integer(value, std::numeric_limits<std::uint64_t>::max());
        if (!mtu) return fault(invalid_config, Reason::bad_number);
        config.mtu = *mtu;
        lines.mtu = line;
    } else if (key == "DNS") {
        // The value is measured and then dropped, as the configuration has no field for it.
        if (value.size() > max_dns) return fault(invalid_config, Reason::dns_too_long);
    } else {
        return fault(unsupported_config, Reason::unknown_key);
    }
    return std::nullopt;
}

// The counterpart for the peer section, with the same contract. The keepalive needs no noted line
// because its 16-bit limit is its only rule.
std::optional<Fault> peer_key(Config& config, Lines& lines, std::size_t line, std::string_view key,
                              std::string_view value) {
    if (key == "PublicKey") {
        config.public_key = std::string(value);
        lines.public_key = line;
    } else if (key == "PresharedKey") {
        config.preshared_key = SecretText(value);
        lines.preshared_key = line;
    } else if (key == "AllowedIPs") {
        auto list = networks(value);
        if (!list) return fault(invalid_config, Reason::bad_network);
        config.allowed_ips = std::move(*list);
        lines.allowed_ips = line;
    } else if (key == "Endpoint") {
        config.endpoint = std::string(value);
        // Noted even for an empty value, which lets `check` tell an empty endpoint from an absent
        // one.
        lines.endpoint = line;
    } else if (key == "PersistentKeepalive") {
        auto seconds = unsigned_integer(value, std::numeric_limits<std::uint16_t>::max());
        if (!seconds) return fault(invalid_config, Reason::bad_number);
        config.keepalive = static_cast<std::uint16_t>(*seconds);
    } else {
        return fault(unsupported_config, Reason::unknown_key);
    }
    return std::nullopt;
}

// What is wrong with the endpoint, if anything.
std::optional<Reason> endpoint_fault(std::string_view endpoint) {
    // The last colon separates the port, so a host may contain colons itself: "a:b:80" splits into
    // "a:b" and "80".
    const auto colon = endpoint.rfind(':');
    if (colon == std::string_view::npos) return Reason::endpoint_port;
    const std::string_view host = endpoint.substr(0, colon);
    if (!kestrovan::support::valid_host_text(host)) return Reason::endpoint_host;
    const auto port =
        unsigned_integer(endpoint.substr(colon + 1), std::numeric_limits<std::uint16_t>::max());
    // Port 0 is refused here, although ListenPort accepts it.
    if (!port || *port == 0) return Reason::endpoint_port;
    return std::nullopt;
}

// A key that was not given is missing; one that was given and does not decode is bad.
std::optional<Fault> key_fault(std::string_view text, std::size_t line, const char* name) {
    if (key(text)) return std::nullopt;
    // "PrivateKey =" with nothing after it has a line and is therefore a bad key, not a missing
    // one.
    if (line == 0 && text.empty()) return Fault{invalid_key, Reason::missing, 0, name};
    return Fault{invalid_key, Reason::bad_key, line, nullptr};
}

// The validation rules in their order; the first failing rule decides.
std::optional<Fault> check(const Config& config, const Lines& lines) {
    if (auto bad = key_fault(config.private_key.view(), lines.private_key, "PrivateKey"))
        return bad;
    if (auto bad = key_fault(config.public_key, lines.public_key, "PublicKey")) return bad;
    // The pre-shared key is optional: empty means none, even when its line was given.
    if (!config.preshared_key.empty() && !key(config.preshared_key.view()))
        return Fault{invalid_key, Reason::bad_key, lines.preshared_key, nullptr};
    if (config.addresses.empty()) return Fault{invalid_config, Reason::missing, 0, "Address"};
    if (config.addresses.size() > 2)
        return Fault{invalid_config, Reason::address_count, lines.addresses, nullptr};
    if (config.allowed_ips.empty()) return Fault{invalid_config, Reason::missing, 0, "AllowedIPs"};
    if (config.allowed_ips.size() > 128)
        return Fault{invalid_config, Reason::allowed_ips_count, lines.allowed_ips, nullptr};
    // The default of 1280 lies in this range, so a text without an MTU line passes.
    if (config.mtu < 1280 || config.mtu > 1420)
        return Fault{invalid_config, Reason::mtu_range, lines.mtu, nullptr};
    if (config.endpoint.size() > max_endpoint)
        return Fault{invalid_config, Reason::endpoint_too_long, lines.endpoint, nullptr};
    int v4 = 0;
    int v6 = 0;
    // The loop finishes before the family counts are judged, so an unusable address is reported
    // ahead of two addresses of one family.
    for (const auto& network : config.addresses) {
        if (network.address.unspecified() || network.address.multicast())
            return Fault{invalid_config, Reason::address_unusable, lines.addresses, nullptr};
        (network.address.family == Family::v4 ? v4 : v6) += 1;
    }
    // Two IPv4 addresses pass the size test above but are caught here; one of each family is the
    // most allowed.
    if (v4 > 1 || v6 > 1)
        return Fault{invalid_config, Reason::address_count, lines.addresses, nullptr};
    // An empty endpoint that has a line goes on to `endpoint_fault`, which finds no colon and
    // reports the port.
    if (config.endpoint.empty() && lines.endpoint == 0)
        return Fault{invalid_config, Reason::missing, 0, "Endpoint"};
    if (auto reason = endpoint_fault(config.endpoint))
        return Fault{invalid_config, *reason, lines.endpoint, nullptr};
    return std::nullopt;
}

}  // namespace

Result<Config> Config::parse(std::string_view text) {
    auto parsed = parse_detailed(text);
    // Only the code is passed on; it points at a string constant and so outlives the fault.
    if (!parsed) return fail(parsed.error().code);
    return std::move(*parsed);
}

Result<Config, Fault> Config::parse_detailed(std::string_view text) {
    if (text.size() > max_text) return fail(Fault{invalid_config, Reason::too_long, 0, nullptr});
    Config config;
    Lines lines;
    Section section = Section::none;
    std::set<std::pair<Section, std::string>> seen;
    std::size_t start = 0;
    std::size_t number = 0;
    // The "<=" gives text without a final newline its last line, and empty text one empty line.
    // Setting `start` to size + 1 after the last piece ends the loop.
    while (start <= text.size()) {
        const std::size_t feed = text.find('\n', start);
        std::string_view line = text.substr(start, feed == text.npos ? text.npos : feed - start);
        if (feed != text.npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = feed == text.npos ? text.size() + 1 : feed + 1;
        number += 1;
        // Captures the number by value, so a refusal names the line being read.
        const auto refuse = [number](const char* code, Reason reason) {
            return fail(Fault{code, reason, number, nullptr});
        };

        // Cut before anything else is examined, so a "#" ends the line even inside a value.
        if (const auto hash = line.find('#'); hash != line.npos) line = line.substr(0, hash);
        line = kestrovan::support::trim_white_space(line);
        if (line.empty()) continue;

        if (line.front() == '[') {
            // The match is exact and case-sensitive: "[interface]" is an unknown section, while a
            // second "[Interface]" is an order fault.
            if (line == "[Interface]" && section == Section::none) {
                section = Section::interface;
            } else if (line == "[Peer]" && section == Section::interface) {
                section = Section::peer;
            } else if (line == "[Interface]" || line == "[Peer]") {
                return refuse(unsupported_config, Reason::section_order);
            } else {
                return refuse(unsupported_config, Reason::unknown_section);
            }
            continue;
        }
        // The first "=" splits the line, so the "=" padding at the end of a base64 key stays in
        // the value.
        const auto equals = line.find('=');
        if (equals == line.npos) return refuse(invalid_config, Reason::not_key_value);
        const std::string_view key = kestrovan::support::trim_white_space(line.substr(0, equals));
        const std::string_view value =
            kestrovan::support::trim_white_space(line.substr(equals + 1));
        // Pairing the key with its section keeps the two tables apart. A second Address line is
        // refused rather than added to the first, so several networks must share one line.
        if (!seen.emplace(section, std::string(key)).second)
            return refuse(invalid_config, Reason::repeated_key);
        std::optional<Fault> refused;
        if (section == Section::none) refused = fault(unsupported_config, Reason::outside_section);
        if (section == Section::interface)
            refused = interface_key(config, lines, number, key, value);
        if (section == Section::peer) refused = peer_key(config, lines, number, key, value);
        if (refused) return refuse(refused->code, refused->reason);
    }
    // These faults already hold their own lines and pass through unchanged.
    if (auto refused = check(config, lines)) return fail(*refused);
    return config;
}

// An empty `Lines` makes each field count as not given in the text; only the code leaves this
// method, so no line is lost.
Status Config::validate(const Config& config) {
    if (auto refused = check(config, Lines{})) return fail(refused->code);
    return {};
}

// Both conditions must hold: with only an IPv4 interface address, an IPv6 target is refused even
// if AllowedIPs covers it.
bool Config::permits(const Address& address) const {
    bool has_family = false;
    for (const auto& own : addresses) has_family |= own.address.family == address.family;
    if (!has_family) return false;
    for (const auto& network : allowed_ips) {
        if (network.contains(address)) return true;
    }
    return false;
}

}  // namespace kestrovan_wireguard::config
