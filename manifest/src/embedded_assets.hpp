// The table that the build writes from the web build output.
#pragma once

#include <cstddef>

namespace kestrovan::manifest::embedded {

struct Entry {
    const char* key;
    const char* mime;
    const unsigned char* begin;
    const unsigned char* end;
};

extern const Entry entries[];
extern const std::size_t entry_count;
extern const char* const script_hashes[];  // ends with nullptr

}  // namespace kestrovan::manifest::embedded
