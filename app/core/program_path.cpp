/*
 * Reads the link to the running program on the first call and keeps the result, even an empty one,
 * so that call must come before the folder is swapped.
 */
#include "core/program_path.hpp"

namespace kestrovan {

const std::filesystem::path& program_path() {
    static const std::filesystem::path path = [] {
        std::error_code error;
        auto read = std::filesystem::read_symlink("/proc/self/exe", error);
        return error ? std::filesystem::path() : read;
    }();
    return path;
}

}  // namespace kestrovan
