// The WireGuard connectivity checks, one per window. Not built yet: no check ever runs,
// so both calls have nothing to cancel and do nothing.
#pragma once

#include <optional>
#include <string>

namespace kestrovan::wireguard {

struct Checks {
    // Cancels the window's running check (any request id when none is given).
    void cancel_window(const std::string& label, const std::optional<std::string>& request_id);
    // Cancels every running check.
    void cancel_all();
};

}  // namespace kestrovan::wireguard
