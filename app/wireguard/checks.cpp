#include "wireguard/checks.hpp"

namespace kestrovan::wireguard {

void Checks::cancel_window(const std::string&, const std::optional<std::string>&) {}

void Checks::cancel_all() {}

}  // namespace kestrovan::wireguard
