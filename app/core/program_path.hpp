// The path this process's program was started from, read once at start. After an update
// swaps the application folder, /proc/self/exe names the removed copy, while this path
// names the program that now stands there.
#pragma once

#include <filesystem>

namespace kestrovan {

// Empty when the running program's path could not be read at start.
const std::filesystem::path& program_path();

}  // namespace kestrovan
