#include "app.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kestrovan {

// _Exit, not exit: the caller may be a worker, and exit would run the static destructors
// and exit handlers under the threads still using them.
void App::missing_state(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> readable(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    const char* name = status == 0 && readable ? readable.get() : type.name();
    std::fprintf(stderr, "Kestrovan: the managed state %s is not registered\n", name);
    std::_Exit(101);
}

void App::missing_shell() {
    std::fprintf(stderr, "Kestrovan: the application handle has no shell\n");
    std::_Exit(101);
}

}  // namespace kestrovan
