/*
 * Reads the layout and tab strip that pages report from JSON, and writes the layout back. Each
 * from_json hands dispatch::read_fields a table of keys and a callback; the callback receives a
 * key's index and value and stores it through a small typed reader. The order of each table must
 * therefore match the indexes its callback uses. Reading checks types only, so a caller must still
 * ask TabStrip::within_limits about the numbers.
 */
#include "shell/records.hpp"

#include <cmath>

#include "core/record_fields.hpp"

namespace kestrovan::shell {

namespace {

using dispatch::invalid_type;
using dispatch::invalid_value;

// Names must match exactly, case included. They are the same ones mode_text writes, so a written
// layout reads back unchanged; a new mode needs both functions.
support::Result<LeftSidebarMode> read_mode(const nlohmann::json& value) {
    if (!value.is_string()) return support::fail(invalid_type(value, "a left sidebar mode"));
    auto text = value.get<std::string>();
    if (text == "servers") return LeftSidebarMode::servers;
    if (text == "authorizations") return LeftSidebarMode::authorizations;
    if (text == "vpn") return LeftSidebarMode::vpn;
    return support::fail("unknown variant `" + text +
                         "`, expected one of `servers`, `authorizations`, `vpn`");
}

const char* mode_text(LeftSidebarMode mode) {
    switch (mode) {
        case LeftSidebarMode::authorizations:
            return "authorizations";
        case LeftSidebarMode::vpn:
            return "vpn";
        default:
            return "servers";
    }
}

support::Result<bool> read_bool(const nlohmann::json& value) {
    if (!value.is_boolean()) return support::fail(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

support::Result<double> read_number(const nlohmann::json& value) {
    // Integers pass as well: 40 is read as 40.0.
    if (!value.is_number()) return support::fail(invalid_type(value, "f64"));
    return value.get<double>();
}

}  // namespace

support::Result<Layout> Layout::from_json(const nlohmann::json& value) {
    // The mode may be left out, and then Layout's default, servers, stands.
    static constexpr dispatch::Field kFields[] = {
        {"leftSidebar"}, {"rightSidebar"}, {"statusBar"}, {"leftSidebarMode", false}};
    static constexpr dispatch::Shape kLayout{.name = "struct Layout",
                                             .fields = kFields,
                                             .other_keys_refused = false,
                                             .length_names_struct = true};
    Layout layout;
    // Indexes 0 to 2 select these flags in table order, and index 3 falls through to the mode.
    bool* flags[] = {&layout.left_sidebar, &layout.right_sidebar, &layout.status_bar};
    auto read =
        dispatch::read_fields(value, kLayout, [&](std::size_t i, const nlohmann::json& member) {
            if (i < 3) return dispatch::store(*flags[i], read_bool(member));
            return dispatch::store(layout.left_sidebar_mode, read_mode(member));
        });
    if (!read) return support::fail(std::move(read).error());
    return layout;
}

nlohmann::ordered_json Layout::to_json() const {
    // ordered_json keeps the keys in the order they are added here, where plain json would sort
    // them.
    nlohmann::ordered_json out;
    out["leftSidebar"] = left_sidebar;
    out["rightSidebar"] = right_sidebar;
    out["statusBar"] = status_bar;
    out["leftSidebarMode"] = mode_text(left_sidebar_mode);
    return out;
}

support::Result<TabStrip> TabStrip::from_json(const nlohmann::json& value) {
    static constexpr dispatch::Field kFields[] = {{"left"}, {"top"}, {"right"}, {"bottom"}};
    static constexpr dispatch::Shape kTabStrip{.name = "struct TabStrip",
                                               .fields = kFields,
                                               .other_keys_refused = false,
                                               .length_names_struct = true};
    TabStrip strip;
    // Same order as the key table: index 2 is "right" in both.
    double* fields[] = {&strip.left, &strip.top, &strip.right, &strip.bottom};
    auto read =
        dispatch::read_fields(value, kTabStrip, [&](std::size_t i, const nlohmann::json& member) {
            return dispatch::store(*fields[i], read_number(member));
        });
    if (!read) return support::fail(std::move(read).error());
    return strip;
}

bool TabStrip::within_limits() const {
    for (double v : {left, top, right, bottom})
        if (!std::isfinite(v) || std::fabs(v) > 20000) return false;
    // Strict comparisons refuse a strip without width or height, such as left 10 and right 10. A
    // height of exactly 1000 still passes.
    return left < right && top < bottom && bottom - top <= 1000;
}

}  // namespace kestrovan::shell
