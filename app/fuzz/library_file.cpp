// Fuzz target: the library-file checks. The input is read as a chosen file would be (through
// a file descriptor) and checked as a page's export would be; what reads must be the input.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "library_files/file_text.hpp"

namespace {

// One memory file for every input, emptied and filled again each time: making a new one
// per input cost more than the reading itself.
int memory_file() {
    static const int fd = ::memfd_create("library-file", MFD_CLOEXEC);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrovan;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    (void)library_files::is_json_value(input);

    const int shared = memory_file();
    if (shared < 0 || ::ftruncate(shared, 0) != 0) return 0;
    for (std::size_t at = 0; at < size;) {
        ssize_t wrote = ::pwrite(shared, data + at, size - at, static_cast<off_t>(at));
        if (wrote <= 0) return 0;
        at += static_cast<std::size_t>(wrote);
    }
    // The reader closes the descriptor it is given; a copy shares the file and its offset.
    support::UniqueFd file(::dup(shared));
    if (!file || ::lseek(file.get(), 0, SEEK_SET) != 0) return 0;
    auto text = library_files::read_file(std::move(file));
    if (text && *text != input) __builtin_trap();
    return 0;
}
