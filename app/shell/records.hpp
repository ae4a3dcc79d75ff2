// The window records the pages report: layout and tab-strip rectangle.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "kestrovan/support/result.hpp"

namespace kestrovan::shell {

enum class LeftSidebarMode { servers, authorizations, vpn };

struct Layout {
    bool left_sidebar = false;
    bool right_sidebar = false;
    bool status_bar = false;
    LeftSidebarMode left_sidebar_mode = LeftSidebarMode::servers;

    // An object (unknown keys ignored) or an array of three or four values in field order.
    static support::Result<Layout> from_json(const nlohmann::json& value);
    nlohmann::ordered_json to_json() const;
    friend bool operator==(const Layout&, const Layout&) = default;
};

struct TabStrip {
    double left = 0, top = 0, right = 0, bottom = 0;

    static support::Result<TabStrip> from_json(const nlohmann::json& value);
    // Finite, within 20000 of the origin, not empty, at most 1000 high.
    bool within_limits() const;
};

}  // namespace kestrovan::shell
