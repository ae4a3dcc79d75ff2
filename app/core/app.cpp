#include "app.hpp"

#include <cstdio>
#include <cstdlib>

namespace kestrovan {

// _Exit, not exit: the caller may be a worker, and exit would run the static destructors
// and exit handlers under the threads still using them.
void App::missing_state(const char* name) {
    std::fprintf(stderr, "Kestrovan: the managed state %s is not registered\n", name);
    std::_Exit(101);
}

void App::missing_shell() {
    std::fprintf(stderr, "Kestrovan: the application handle has no shell\n");
    std::_Exit(101);
}

}  // namespace kestrovan
