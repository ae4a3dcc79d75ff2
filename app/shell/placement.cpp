/*
 * Decides where a dropped tab lands, with plain calculations that keep no state. DropPosition
 * reads and bounds the point a page reports; hit_test then looks for another window's tab strip
 * under the screen point, and place_new_window computes size and position when a new window is
 * wanted. Screen positions are physical pixels while page positions and window sizes are logical,
 * so each step divides or multiplies by a scale.
 */
#include "shell/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrovan::shell {

namespace {

constexpr double kDropLimit = 100000;
constexpr double kTabOffsetWithSidebar = 292;
constexpr double kTabOffsetWithoutSidebar = 154;
constexpr double kTabOffsetTop = 18;
constexpr double kCascade = 32;

support::Result<double> number(const nlohmann::json& value, const char* name) {
    if (!value.is_number()) return support::fail(std::string("invalid drop position: ") + name);
    return value.get<double>();
}

// The order runs from oldest to latest focus, so a higher index is more recent. A label that is
// not listed gets 0 and ties with the oldest.
std::size_t focus_index(const std::vector<std::string>& order, const std::string& label) {
    auto found = std::find(order.begin(), order.end(), label);
    return found == order.end() ? 0 : static_cast<std::size_t>(found - order.begin());
}

// The right and bottom edges lie outside, so a point on the border between two adjoining monitors
// belongs to one of them only.
bool contains(const platform::ScreenRect& area, ScreenPoint point) {
    return area.x <= point.x && point.x < area.x + area.width && area.y <= point.y &&
           point.y < area.y + area.height;
}

}  // namespace

support::Result<DropPosition> DropPosition::from_json(const nlohmann::json& value) {
    const nlohmann::json* x = nullptr;
    const nlohmann::json* y = nullptr;
    if (value.is_array() && value.size() == 2) {
        x = &value[0];
        y = &value[1];
    } else if (value.is_object() && value.contains("x") && value.contains("y")) {
        x = &value["x"];
        y = &value["y"];
    } else {
        return support::fail("invalid drop position");
    }
    auto left = number(*x, "x");
    if (!left) return support::fail(std::move(left).error());
    auto top = number(*y, "y");
    if (!top) return support::fail(std::move(top).error());
    return DropPosition{*left, *top};
}

bool DropPosition::within_limits() const {
    return std::isfinite(x) && std::isfinite(y) && std::fabs(x) <= kDropLimit &&
           std::fabs(y) <= kDropLimit;
}

std::optional<DropTarget> hit_test(const std::string& source, ScreenPoint point,
                                   const std::vector<Candidate>& windows,
                                   const std::map<std::string, TabStrip>& strips,
                                   const std::vector<std::string>& focus_order) {
    std::vector<const Candidate*> ordered;
    for (const auto& window : windows) ordered.push_back(&window);
    // The sort is stable, so windows with equal focus rank keep the order in which they were
    // given.
    std::stable_sort(ordered.begin(), ordered.end(), [&](const Candidate* a, const Candidate* b) {
        return focus_index(focus_order, a->label) > focus_index(focus_order, b->label);
    });
    for (const auto* window : ordered) {
        if (window->label == source || !window->placement) continue;
        const auto& placed = *window->placement;
        if (!placed.visible || placed.minimized) continue;
        auto strip = strips.find(window->label);
        // A window that has reported no strip cannot be hit, and the scale must be positive for
        // the divisions below.
        if (strip == strips.end() || placed.scale <= 0) continue;
        // Turns screen pixels into the page's own units: with the point at x 1300, the page at
        // 1000 and scale 2, u is 150.
        double u = (point.x - placed.inner.x) / placed.scale;
        double v = (point.y - placed.inner.y) / placed.scale;
        const auto& bounds = strip->second;
        if (bounds.left <= u && u <= bounds.right && bounds.top <= v && v <= bounds.bottom)
            return DropTarget{window->label, u};
    }
    return std::nullopt;
}

NewWindowPlace place_new_window(const platform::WindowPlacement& source, ScreenPoint point,
                                const std::vector<platform::MonitorArea>& monitors,
                                bool left_sidebar, bool next_to_source) {
    double f = source.scale > 0 ? source.scale : 1;
    // The new window takes the source's whole size, its menu bar included.
    NewWindowPlace place{source.frame.width / f, source.frame.height / f, 0, 0};
    const platform::MonitorArea* monitor = nullptr;
    for (const auto& candidate : monitors)
        if (contains(candidate.work_area, point)) {
            monitor = &candidate;
            break;
        }
    // `f` is the source's scale, `s` that of the monitor under the point, where the tab has to
    // meet the pointer.
    double s = monitor ? monitor->scale : f;
    double offset = left_sidebar ? kTabOffsetWithSidebar : kTabOffsetWithoutSidebar;
    // The tab lies in the page, below whatever the window shows above its page.
    double page_left = (source.inner.x - source.frame.x) / f;
    double page_top = (source.inner.y - source.frame.y) / f;
    // With point x 2000, the sidebar shown, no frame border and `s` 2, x is 2000 - 292 * 2 = 1416.
    place.x = point.x - (offset + page_left) * s;
    place.y = point.y - (kTabOffsetTop + page_top) * s;
    // The cascade step is logical too: at source scale 1.5 it moves the window 48 pixels right and
    // down.
    if (next_to_source) {
        place.x = source.frame.x + kCascade * f;
        place.y = source.frame.y + kCascade * f;
    }
    if (!monitor) return place;
    const auto& area = monitor->work_area;
    double m = monitor->scale > 0 ? monitor->scale : 1;
    // The size is cut down first because the position's upper bound depends on it. In an area from
    // 0 to 1920 at scale 1, a window 1200 wide may start at 720 at most.
    place.width = std::min(place.width, area.width / m);
    place.height = std::min(place.height, area.height / m);
    // std::clamp needs its upper bound not to be below the lower one; std::max ensures that even
    // after rounding.
    place.x = std::clamp(place.x, area.x, std::max(area.x, area.x + area.width - place.width * m));
    place.y =
        std::clamp(place.y, area.y, std::max(area.y, area.y + area.height - place.height * m));
    return place;
}

int screen_coordinate(double value) {
    // NaN fails both comparisons below and would reach the cast, which is undefined for values an
    // int cannot hold. Otherwise -3.7 gives -3 and 1e12 gives the largest int.
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(std::trunc(value));
}

}  // namespace kestrovan::shell
