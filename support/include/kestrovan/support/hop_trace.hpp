// A diagnostic trace of the output path's hops, off unless the environment names a file
// prefix in KESTROVAN_HOP_TRACE: each process then appends "<tag> <value> <ns>" lines
// (monotonic clock, comparable between the processes of one machine) to
// "<prefix>.<pid>". Header-only, so the web-process module records with the same clock.
// Records are kept in memory and written out in blocks; the last block may be lost when
// a process is killed.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace kestrovan::support::hop_trace {

namespace detail {

struct Sink {
    std::mutex mutex;
    std::FILE* file = nullptr;
    std::string pending;

    Sink() {
        const char* prefix = std::getenv("KESTROVAN_HOP_TRACE");
        if (prefix == nullptr || *prefix == '\0') return;
        std::string path = std::string(prefix) + "." + std::to_string(::getpid());
        file = std::fopen(path.c_str(), "a");
    }
    ~Sink() {
        std::lock_guard lock(mutex);
        flush_locked();
        if (file != nullptr) std::fclose(file);
    }
    void flush_locked() {
        if (file == nullptr || pending.empty()) return;
        std::fwrite(pending.data(), 1, pending.size(), file);
        std::fflush(file);
        pending.clear();
    }
};

inline Sink& sink() {
    static Sink instance;
    return instance;
}

inline bool& enabled_flag() {
    static bool on = sink().file != nullptr;
    return on;
}

}  // namespace detail

inline bool enabled() {
    return detail::enabled_flag();
}

// Records that the output path passed `tag` (a short word without spaces) now.
inline void mark(const char* tag, std::uint64_t value = 0) {
    if (!enabled()) return;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    auto ns = static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull +
              static_cast<std::uint64_t>(now.tv_nsec);
    char line[96];
    int length =
        std::snprintf(line, sizeof line, "%s %llu %llu\n", tag,
                      static_cast<unsigned long long>(value), static_cast<unsigned long long>(ns));
    auto& sink = detail::sink();
    std::lock_guard lock(sink.mutex);
    sink.pending.append(line, static_cast<std::size_t>(length));
    if (sink.pending.size() >= (64u << 10)) sink.flush_locked();
}

// Writes out what is kept (a process about to end, a measurement finished).
inline void flush() {
    if (!enabled()) return;
    auto& sink = detail::sink();
    std::lock_guard lock(sink.mutex);
    sink.flush_locked();
}

}  // namespace kestrovan::support::hop_trace
