// Tearing a runtime down destroys the tasks still suspended in it, and their destructors
// may wake channels. asio 1.22 leaves such a channel believing its (destroyed) receiver
// still waits, and a send then follows a null pointer. The runtime marks its context for
// the length of its teardown; the channel users in this library do nothing on a marked one.
// A channel use from another thread holds a `Use` for its length: the mark waits for the
// uses already past their check, so none of them touches the context as it goes.
#pragma once

#include <asio/any_io_executor.hpp>

namespace kestrovan::support::teardown {

void begin(const asio::execution_context& context);
void end(const asio::execution_context& context);

// Whether the context that runs `executor` is being torn down.
bool underway(const asio::any_io_executor& executor);

// One use of a channel on `executor`'s context; `allowed()` is false once its teardown
// began, and a teardown that begins meanwhile waits until the use ends.
class Use {
  public:
    explicit Use(const asio::any_io_executor& executor);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    bool allowed() const { return allowed_; }

  private:
    bool allowed_ = false;
};

}  // namespace kestrovan::support::teardown
