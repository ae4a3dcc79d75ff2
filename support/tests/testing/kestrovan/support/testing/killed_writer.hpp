// A writer in a child process, killed with SIGKILL from outside: for the tests that a file
// written in place survives its writer's death. The child reports each write it finished
// over a pipe; the parent kills it at a random moment, or at a named step where the child
// stopped itself (a window too narrow for a random kill to reach).
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>

namespace kestrovan::support::testing {

// In the child: stops the process here so that the parent kills it at exactly this point.
inline void stop_here() {
    ::raise(SIGSTOP);
}

class KilledWriter {
  public:
    using Report = std::function<void(std::uint64_t done)>;

    // Forks; the child runs `loop` (which reports each write it finished) and never returns.
    explicit KilledWriter(const std::function<void(const Report&)>& loop) {
        int ends[2];
        if (::pipe(ends) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ < 0) std::abort();
        if (pid_ == 0) {
            ::close(ends[0]);
            const int out = ends[1];
            loop([out](std::uint64_t done) {
                // Eight bytes are written whole to a pipe.
                if (::write(out, &done, sizeof done) != sizeof done) ::_exit(3);
            });
            ::_exit(0);
        }
        ::close(ends[1]);
        reports_ = ends[0];
    }
    ~KilledWriter() {
        finish();
        if (reports_ >= 0) ::close(reports_);
    }
    KilledWriter(const KilledWriter&) = delete;
    KilledWriter& operator=(const KilledWriter&) = delete;

    // Waits for the child to report `writes` writes done (so a slow machine still tests
    // something), lets it run for `delay` more, kills it and gives the last write reported.
    std::uint64_t kill_after(std::chrono::microseconds delay, std::uint64_t writes = 1) {
        while (last_ < writes && drain_some()) {
        }
        const auto until = std::chrono::steady_clock::now() + delay;
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd wait{reports_, POLLIN, 0};
            if (::poll(&wait, 1, static_cast<int>(left.count())) > 0 && !drain_some()) break;
        }
        finish();
        return last_;
    }

    // Waits for the child to stop itself (stop_here), kills it, gives the last write done.
    std::uint64_t kill_when_stopped() {
        int status = 0;
        if (::waitpid(pid_, &status, WUNTRACED) == pid_ && !WIFSTOPPED(status)) {
            exited_ = true;
            pid_ = -1;
        }
        finish();
        return last_;
    }

    // Whether the child ended on its own instead of being killed.
    bool ended_by_itself() const { return exited_; }

  private:
    // Reads what reports are there; false at the end of the pipe.
    bool drain_some() {
        std::uint64_t done = 0;
        ssize_t n = ::read(reports_, &done, sizeof done);
        if (n == sizeof done) last_ = done;
        return n > 0;
    }
    void finish() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            if (WIFEXITED(status)) exited_ = true;
            pid_ = -1;
        }
        while (drain_some()) {
        }
    }

    pid_t pid_ = -1;
    int reports_ = -1;
    std::uint64_t last_ = 0;
    bool exited_ = false;
};

}  // namespace kestrovan::support::testing
