// The agent's automation: the permission policy in the vault and what it allows
// (`policy.hpp`, `rules.hpp`), the published library catalogue and the operations the
// agent's requests become (`operations.hpp`), connection tickets (`tickets.hpp`), the
// twelve automation tools (`tools.hpp`) and the page's commands (`commands.hpp`).
// Uses the shares and the bridge, never the other way round.
#pragma once

#include "codex/automation/commands.hpp"
#include "codex/automation/operations.hpp"
#include "codex/automation/policy.hpp"
#include "codex/automation/rules.hpp"
#include "codex/automation/tickets.hpp"
#include "codex/automation/tools.hpp"
