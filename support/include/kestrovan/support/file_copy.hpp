// Copying a file's bytes from one open descriptor to another.
#pragma once

namespace kestrovan::support {

// Reads `from` to its end and writes everything to `to`, retrying interrupted calls. 0, or
// the errno of the call that failed (EIO for a write that wrote nothing).
int copy_contents(int from, int to);

}  // namespace kestrovan::support
