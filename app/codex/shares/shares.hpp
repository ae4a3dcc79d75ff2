// The shares of live terminals: the table of what the user shared with the agent and how
// (`sharing.hpp`), the terminal tools an agent calls on them (`terminal_tools.hpp`), the
// status, and the page's commands for them (`commands.hpp`). Uses the bridge's state.
#pragma once

#include "codex/shares/commands.hpp"
#include "codex/shares/sharing.hpp"
#include "codex/shares/terminal_tools.hpp"
