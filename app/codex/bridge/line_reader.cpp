/*
 * Cuts a byte stream into newline-ended lines of at most `limit_` bytes, newline included, and
 * keeps bytes read past a line for the next call. End of input, a read error, an overlong line or
 * invalid UTF-8 finishes the reader for good, and an unfinished last line is dropped.
 */
#include "codex/bridge/line_reader.hpp"

#include <unistd.h>

#include <cerrno>

#include "kestrovan/support/utf8.hpp"

namespace kestrovan::codex {

LineReader::LineReader(int fd, std::size_t limit)
    : LineReader([fd](char* buffer, std::size_t size) { return ::read(fd, buffer, size); }, limit) {
}

std::optional<std::string> LineReader::next() {
    if (finished_) return std::nullopt;
    std::size_t scanned = 0;
    for (;;) {
        auto newline = pending_.find('\n', scanned);
        if (newline != std::string::npos && newline < limit_) {
            std::string line = pending_.substr(0, newline + 1);
            pending_.erase(0, newline + 1);
            if (!support::is_valid_utf8(line)) break;
            return line;
        }
        if (pending_.size() >= limit_) break;
        // Bytes already searched for a newline are not searched again after the next read.
        scanned = pending_.size();
        char buffer[8192];
        std::size_t want = std::min(sizeof buffer, limit_ - pending_.size());
        ssize_t n = read_(buffer, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
    finished_ = true;
    pending_.clear();
    return std::nullopt;
}

}  // namespace kestrovan::codex
