#include "identity/identity.hpp"

namespace kestrovan::identity {

support::Status prepare(std::string_view) {
    return {};
}

}  // namespace kestrovan::identity
