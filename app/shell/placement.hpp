// Where a dropped tab goes: the other window whose tab strip lies under the drop point
// (the most recently focused first), or a new window placed so that the tab appears
// under the pointer, kept inside the work area of the monitor under the point.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kestrovan/platform/application.hpp"
#include "kestrovan/support/result.hpp"
#include "shell/records.hpp"

namespace kestrovan::shell {

// Where the tab was let go, in the source page's CSS pixels.
struct DropPosition {
    double x = 0, y = 0;

    // An object with numbers "x" and "y" (other keys ignored) or an array [x, y].
    static support::Result<DropPosition> from_json(const nlohmann::json& value);
    // Finite and at most 100000 from the origin on both axes.
    bool within_limits() const;
};

struct ScreenPoint {
    double x = 0, y = 0;
};

// Another window as the hit test sees it; no placement when it could not be read.
struct Candidate {
    std::string label;
    std::optional<platform::WindowPlacement> placement;
};

struct DropTarget {
    std::string label;
    double position = 0;  // the drop point's x in the target page
};

std::optional<DropTarget> hit_test(const std::string& source, ScreenPoint point,
                                   const std::vector<Candidate>& windows,
                                   const std::map<std::string, TabStrip>& strips,
                                   const std::vector<std::string>& focus_order);

// A new window's outer size in logical points and position in physical pixels: the
// source window's size, and placed so that the tab lies under the pointer, or next to the
// source window's corner.
struct NewWindowPlace {
    double width = 0, height = 0;
    double x = 0, y = 0;
};

NewWindowPlace place_new_window(const platform::WindowPlacement& source, ScreenPoint point,
                                const std::vector<platform::MonitorArea>& monitors,
                                bool left_sidebar, bool next_to_source);

// Truncated towards zero into a 32-bit integer, saturated, NaN giving 0.
int screen_coordinate(double value);

}  // namespace kestrovan::shell
