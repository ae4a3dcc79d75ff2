// The opened backup waiting to be restored, if any.
#pragma once

namespace kestrovan::backup {

struct Backups {};

}  // namespace kestrovan::backup
