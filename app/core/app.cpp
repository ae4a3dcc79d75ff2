#include "app.hpp"

#include <cstdio>
#include <cstdlib>

namespace kestrovan {

void App::missing_state(const char* name) {
    std::fprintf(stderr, "Kestrovan: the managed state %s is not registered\n", name);
    std::exit(101);
}

void App::missing_shell() {
    std::fprintf(stderr, "Kestrovan: the application handle has no shell\n");
    std::exit(101);
}

}  // namespace kestrovan
