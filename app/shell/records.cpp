#include "shell/records.hpp"

#include <array>
#include <cmath>

#include "core/arguments.hpp"

namespace kestrovan::shell {

namespace {

using dispatch::invalid_type;
using dispatch::invalid_value;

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
    if (!value.is_number()) return support::fail(invalid_type(value, "f64"));
    return value.get<double>();
}

}  // namespace

support::Result<Layout> Layout::from_json(const nlohmann::json& value) {
    constexpr std::array<const char*, 3> keys = {"leftSidebar", "rightSidebar", "statusBar"};
    Layout layout;
    bool* flags[] = {&layout.left_sidebar, &layout.right_sidebar, &layout.status_bar};
    if (value.is_array()) {
        if (value.size() < 3 || value.size() > 4)
            return support::fail("invalid length " + std::to_string(value.size()) +
                                 ", expected struct Layout with 4 elements");
        for (std::size_t i = 0; i < 3; ++i) {
            auto flag = read_bool(value[i]);
            if (!flag) return support::fail(flag.error());
            *flags[i] = *flag;
        }
        if (value.size() == 4) {
            auto mode = read_mode(value[3]);
            if (!mode) return support::fail(mode.error());
            layout.left_sidebar_mode = *mode;
        }
        return layout;
    }
    if (!value.is_object()) return support::fail(invalid_type(value, "struct Layout"));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto it = value.find(keys[i]);
        if (it == value.end()) return support::fail(std::string("missing field `") + keys[i] + "`");
        auto flag = read_bool(*it);
        if (!flag) return support::fail(flag.error());
        *flags[i] = *flag;
    }
    if (auto it = value.find("leftSidebarMode"); it != value.end()) {
        auto mode = read_mode(*it);
        if (!mode) return support::fail(mode.error());
        layout.left_sidebar_mode = *mode;
    }
    return layout;
}

nlohmann::ordered_json Layout::to_json() const {
    nlohmann::ordered_json out;
    out["leftSidebar"] = left_sidebar;
    out["rightSidebar"] = right_sidebar;
    out["statusBar"] = status_bar;
    out["leftSidebarMode"] = mode_text(left_sidebar_mode);
    return out;
}

support::Result<TabStrip> TabStrip::from_json(const nlohmann::json& value) {
    constexpr std::array<const char*, 4> keys = {"left", "top", "right", "bottom"};
    TabStrip strip;
    double* fields[] = {&strip.left, &strip.top, &strip.right, &strip.bottom};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const nlohmann::json* item = nullptr;
        if (value.is_array()) {
            if (value.size() != 4)
                return support::fail("invalid length " + std::to_string(value.size()) +
                                     ", expected struct TabStrip with 4 elements");
            item = &value[i];
        } else if (value.is_object()) {
            auto it = value.find(keys[i]);
            if (it == value.end())
                return support::fail(std::string("missing field `") + keys[i] + "`");
            item = &*it;
        } else {
            return support::fail(invalid_type(value, "struct TabStrip"));
        }
        auto number = read_number(*item);
        if (!number) return support::fail(number.error());
        *fields[i] = *number;
    }
    return strip;
}

bool TabStrip::within_limits() const {
    for (double v : {left, top, right, bottom})
        if (!std::isfinite(v) || std::fabs(v) > 20000) return false;
    return left < right && top < bottom && bottom - top <= 1000;
}

}  // namespace kestrovan::shell
