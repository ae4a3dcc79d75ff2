/*
 * Copies everything from one descriptor's current position to its end into another, returning 0 or
 * an errno value; neither is closed.
 */
#include "kestrovan/support/file_copy.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace kestrovan::support {

int copy_contents(int from, int to) {
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        for (ssize_t done = 0; done < got;) {
            ssize_t put = ::write(to, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return errno;
            // Such a write sets no errno, and trying again might loop forever.
            if (put == 0) return EIO;
            done += put;
        }
    }
}

}  // namespace kestrovan::support
