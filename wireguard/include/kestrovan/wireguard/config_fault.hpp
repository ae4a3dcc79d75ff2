// The first fault the configuration text parser meets: its code, why, and on which line.
// A fault never holds text of the configuration, so it may be shown and logged.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrovan_wireguard::config {

// Each reason has one fixed name (`reason_name`), the page's key to its sentence.
enum class Reason : std::uint8_t {
    too_long,           // the text is over 32768 bytes
    unknown_section,    // a header other than "[Interface]" or "[Peer]"
    section_order,      // "[Peer]" before "[Interface]", or a header given twice
    outside_section,    // a key before the first header
    not_key_value,      // a line without "="
    repeated_key,       // a key given twice in its section
    unknown_key,        // a key that is not in its section's table
    dns_too_long,       // a DNS value over 1024 bytes
    bad_number,         // ListenPort, MTU or PersistentKeepalive
    bad_network,        // an Address or AllowedIPs entry that is not address/prefix
    missing,            // a required key is absent; `key` names it
    bad_key,            // not base64 of 32 bytes, or all zero
    address_count,      // more than two addresses, or two of one family
    address_unusable,   // an unspecified or multicast address
    allowed_ips_count,  // more than 128 networks
    mtu_range,          // outside 1280 to 1420
    endpoint_too_long,  // over 300 bytes
    endpoint_host,      // empty, or with white space, a control character, "/", "@" or "\"
    endpoint_port,      // no port after the last ":", or not 1 to 65535
};

struct Fault {
    const char* code = nullptr;  // what `Config::parse` answers
    Reason reason = Reason::not_key_value;
    std::size_t line = 0;       // 1-based; 0 when the fault is not on one line
    const char* key = nullptr;  // with `missing`: the configuration key, e.g. "Endpoint"
};

std::string_view reason_name(Reason reason);

// {"reason", "line"} with "line" only when it is not 0 and "key" only when set.
nlohmann::ordered_json to_json(const Fault& fault);

}  // namespace kestrovan_wireguard::config
