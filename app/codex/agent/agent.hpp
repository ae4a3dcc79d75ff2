// The agent's own files: its `config.toml` entry and the skill file (`files.hpp`), and
// switching the integration on and off (`configure.hpp`), which stops the automation's
// work and every share before it removes the files.
#pragma once

#include "codex/agent/configure.hpp"
#include "codex/agent/files.hpp"
