#include "sessions/live_session.hpp"

namespace kestrovan {

void Active::keep_closed() {
    connected = false;
    token.cancel();
    closed = true;
    codex.ended();
}

}  // namespace kestrovan
