// A test driver's way to stop a tab move at a named step, so that a test can act (close a
// window, say) at exactly that point. Only with KESTROVAN_AUTOMATION=1 and
// KESTROVAN_TEST_MOVE_HOLD="<step>:<file>": a move that reaches <step> writes its
// destination's label into <file> and goes on once the test removes the file (after 60 s
// at the latest). Steps: "handed-over" (the destination has the tab, no answer read yet)
// and "answered" (the destination answered yes, nothing committed yet).
#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>

namespace kestrovan::shell {

asio::awaitable<void> hold_for_test(std::string_view step, const std::string& destination);

}  // namespace kestrovan::shell
