#include "backend/backend.hpp"

namespace kestrovan {

void Backend::close_window(const std::string&) {}

void Backend::retry_network(const std::string&, const std::optional<std::string>&) {}

}  // namespace kestrovan
