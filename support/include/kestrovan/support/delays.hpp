// Long fixed delays of the product, from one place. Tests may run them scaled
// down; the product always uses the real values.
#pragma once

#include <atomic>
#include <chrono>

namespace kestrovan::support {

namespace detail {
inline std::atomic<double>& delay_scale() {
    static std::atomic<double> scale{1.0};
    return scale;
}
}  // namespace detail

// For tests only: every delay taken through `scaled` is multiplied by `factor`.
inline void set_delay_scale_for_tests(double factor) {
    detail::delay_scale() = factor;
}

template <class Rep, class Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> real) {
    auto ms =
        std::chrono::duration<double, std::milli>(real).count() * detail::delay_scale().load();
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms < 1 ? 1 : ms));
}

}  // namespace kestrovan::support
