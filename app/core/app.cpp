#include "app.hpp"

#include <cstdio>
#include <cstdlib>

namespace kestrovan {

void App::missing_state(const char* name) {
    std::fprintf(stderr, "Kestrovan: the managed state %s is not registered\n", name);
    std::exit(101);
}

}  // namespace kestrovan
