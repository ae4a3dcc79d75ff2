// The "[Interface]"/"[Peer]" text form and the validation rules.
#include <kestrovan/wireguard/config.hpp>

#include <limits>
#include <set>
#include <utility>

#include "unicode.hpp"

namespace kestrovan_wireguard::config {

using kestrovan::support::fail;

namespace {

constexpr std::size_t max_text = 32768;
constexpr std::size_t max_dns = 1024;
constexpr std::size_t max_endpoint = 300;

enum class Section { none, interface, peer };

// Decimal digits with an optional single leading "+", within `limit`.
std::optional<std::uint64_t> unsigned_integer(std::string_view text, std::uint64_t limit) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (limit - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

Status interface_key(Config& config, std::string_view key, std::string_view value) {
    if (key == "PrivateKey") {
        config.private_key = SecretText(value);
    } else if (key == "Address") {
        auto list = networks(value);
        if (!list) return fail(invalid_config);
        config.addresses = std::move(*list);
    } else if (key == "ListenPort") {
        auto port = unsigned_integer(value, std::numeric_limits<std::uint16_t>::max());
        if (!port) return fail(invalid_config);
        config.listen_port = static_cast<std::uint16_t>(*port);
    } else if (key == "MTU") {
        auto mtu = unsigned_integer(value, std::numeric_limits<std::uint64_t>::max());
        if (!mtu) return fail(invalid_config);
        config.mtu = *mtu;
    } else if (key == "DNS") {
        if (value.size() > max_dns) return fail(invalid_config);
    } else {
        return fail(unsupported_config);
    }
    return {};
}

Status peer_key(Config& config, std::string_view key, std::string_view value) {
    if (key == "PublicKey") {
        config.public_key = std::string(value);
    } else if (key == "PresharedKey") {
        config.preshared_key = SecretText(value);
    } else if (key == "AllowedIPs") {
        auto list = networks(value);
        if (!list) return fail(invalid_config);
        config.allowed_ips = std::move(*list);
    } else if (key == "Endpoint") {
        config.endpoint = std::string(value);
    } else if (key == "PersistentKeepalive") {
        auto seconds = unsigned_integer(value, std::numeric_limits<std::uint16_t>::max());
        if (!seconds) return fail(invalid_config);
        config.keepalive = static_cast<std::uint16_t>(*seconds);
    } else {
        return fail(unsupported_config);
    }
    return {};
}

bool endpoint_valid(std::string_view endpoint) {
    const auto colon = endpoint.rfind(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view host = endpoint.substr(0, colon);
    if (host.empty()) return false;
    for (std::size_t at = 0; at < host.size();) {
        const auto point = unicode::decode(host, at);
        // The endpoint is written out as JSON text: its bytes must be UTF-8.
        if (!point.valid) return false;
        if (unicode::white_space(point.value) || unicode::control(point.value)) return false;
        if (point.value == '/' || point.value == '@' || point.value == '\\') return false;
        at += point.length;
    }
    const auto port =
        unsigned_integer(endpoint.substr(colon + 1), std::numeric_limits<std::uint16_t>::max());
    return port && *port != 0;
}

}  // namespace

Result<Config> Config::parse(std::string_view text) {
    if (text.size() > max_text) return fail(invalid_config);
    Config config;
    Section section = Section::none;
    std::set<std::pair<Section, std::string>> seen;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t feed = text.find('\n', start);
        std::string_view line = text.substr(start, feed == text.npos ? text.npos : feed - start);
        if (feed != text.npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = feed == text.npos ? text.size() + 1 : feed + 1;

        if (const auto hash = line.find('#'); hash != line.npos) line = line.substr(0, hash);
        line = unicode::trim(line);
        if (line.empty()) continue;

        if (line.front() == '[') {
            if (line == "[Interface]" && section == Section::none) {
                section = Section::interface;
            } else if (line == "[Peer]" && section == Section::interface) {
                section = Section::peer;
            } else {
                return fail(unsupported_config);
            }
            continue;
        }
        const auto equals = line.find('=');
        if (equals == line.npos) return fail(invalid_config);
        const std::string_view key = unicode::trim(line.substr(0, equals));
        const std::string_view value = unicode::trim(line.substr(equals + 1));
        if (!seen.emplace(section, std::string(key)).second) return fail(invalid_config);
        Status applied = fail(unsupported_config);
        if (section == Section::interface) applied = interface_key(config, key, value);
        if (section == Section::peer) applied = peer_key(config, key, value);
        if (!applied) return fail(applied.error());
    }
    if (auto valid = validate(config); !valid) return fail(valid.error());
    return config;
}

Status Config::validate(const Config& config) {
    if (!key(config.private_key.view())) return fail(invalid_key);
    if (!key(config.public_key)) return fail(invalid_key);
    if (!config.preshared_key.empty() && !key(config.preshared_key.view())) {
        return fail(invalid_key);
    }
    if (config.addresses.empty() || config.addresses.size() > 2) return fail(invalid_config);
    if (config.allowed_ips.empty() || config.allowed_ips.size() > 128) return fail(invalid_config);
    if (config.mtu < 1280 || config.mtu > 1420) return fail(invalid_config);
    if (config.endpoint.size() > max_endpoint) return fail(invalid_config);
    int v4 = 0;
    int v6 = 0;
    for (const auto& network : config.addresses) {
        if (network.address.unspecified() || network.address.multicast()) {
            return fail(invalid_config);
        }
        (network.address.family == Family::v4 ? v4 : v6) += 1;
    }
    if (v4 > 1 || v6 > 1) return fail(invalid_config);
    if (!endpoint_valid(config.endpoint)) return fail(invalid_config);
    return {};
}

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
