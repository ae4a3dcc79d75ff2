// The names of the parser's fault reasons and their JSON form.
#include <kestrovan/wireguard/config_fault.hpp>

namespace kestrovan_wireguard::config {

// Turns a parser fault into data a page can show: a reason becomes a fixed hyphenated name, and
// the fault becomes a small JSON object carrying that name. A changed string here changes that
// JSON too, so anything matching on the name must change with it.
std::string_view reason_name(Reason reason) {
    switch (reason) {
        case Reason::too_long:
            return "too-long";
        case Reason::unknown_section:
            return "unknown-section";
        case Reason::section_order:
            return "section-order";
        case Reason::outside_section:
            return "outside-section";
        case Reason::not_key_value:
            return "not-key-value";
        case Reason::repeated_key:
            return "repeated-key";
        case Reason::unknown_key:
            return "unknown-key";
        case Reason::dns_too_long:
            return "dns-too-long";
        case Reason::bad_number:
            return "bad-number";
        case Reason::bad_network:
            return "bad-network";
        case Reason::missing:
            return "missing";
        case Reason::bad_key:
            return "bad-key";
        case Reason::address_count:
            return "address-count";
        case Reason::address_unusable:
            return "address-unusable";
        case Reason::allowed_ips_count:
            return "allowed-ips-count";
        case Reason::mtu_range:
            return "mtu-range";
        case Reason::endpoint_too_long:
            return "endpoint-too-long";
        case Reason::endpoint_host:
            return "endpoint-host";
        case Reason::endpoint_port:
            return "endpoint-port";
    }
    // Reached only by a value that is none of the enumerators; with no default case, a compiler
    // can warn when a new reason lacks its name.
    return "not-key-value";
}

nlohmann::ordered_json to_json(const Fault& fault) {
    nlohmann::ordered_json out = {{"reason", reason_name(fault.reason)}};
    if (fault.line != 0) out["line"] = fault.line;
    if (fault.key) out["key"] = fault.key;
    return out;
}

}  // namespace kestrovan_wireguard::config
