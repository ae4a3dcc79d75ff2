// Backups and restores. Not built yet: no backup is made, opened or restored, and no
// automatic checkpoint is kept. The commands the page calls answer as if there were none.
#pragma once

#include "core/app.hpp"
#include "core/dispatcher.hpp"

namespace kestrovan::backup {

// Holds nothing yet: there is never an opened backup waiting to be restored.
struct Backups {};

// "backup_pending" (always null), "automatic_backup_recover" ("backup-too-large" for an
// oversized report, else false when the page's data is valid and "backup-no-valid-copy"
// when not) and "automatic_backup_status" (no checkpoints); each passes the vault-access
// guard first.
void register_commands(dispatch::Dispatcher& dispatcher, App& app);

}  // namespace kestrovan::backup
