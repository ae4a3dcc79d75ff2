// Tearing a runtime down destroys the tasks still suspended in it, and their destructors
// may wake channels. asio 1.22 leaves such a channel believing its (destroyed) receiver
// still waits, and a send then follows a null pointer. The runtime marks its context for
// the length of its teardown; the channel users in this library do nothing on a marked one.
#pragma once

#include <asio/any_io_executor.hpp>

namespace kestrovan::support::teardown {

void begin(const asio::execution_context& context);
void end(const asio::execution_context& context);

// Whether the context that runs `executor` is being torn down.
bool underway(const asio::any_io_executor& executor);

}  // namespace kestrovan::support::teardown
