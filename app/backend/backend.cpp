#include "backend/backend.hpp"

namespace kestrovan {

void Backend::close_window(const std::string&) {}

void Backend::retry_network(const std::string&, const std::optional<std::string>&) {}

void Backend::pause_for_lock() {}

support::Result<std::size_t> Backend::live_count() {
    return std::size_t{0};
}

}  // namespace kestrovan
