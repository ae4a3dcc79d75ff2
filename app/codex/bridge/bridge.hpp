// The bridge's transport: the private socket folder and the socket the application serves,
// the line reader, the protocol's answers, the tool catalogue, the tool-server mode
// (`--codex-mcp`) that relays an agent's standard streams to the socket, and the bridge's
// state for the life of the process (`Integration`). Uses nothing else of the agent bridge.
#pragma once

#include "codex/bridge/catalogue.hpp"
#include "codex/bridge/folder.hpp"
#include "codex/bridge/integration.hpp"
#include "codex/bridge/line_reader.hpp"
#include "codex/bridge/protocol.hpp"
#include "codex/bridge/socket.hpp"
#include "codex/bridge/tool_server.hpp"
#include "codex/bridge/unix_socket.hpp"
