#include "authorizations/authorizations.hpp"

namespace kestrovan::authorizations {

void clear_pending(App&, const std::optional<std::string>&) {}

}  // namespace kestrovan::authorizations
