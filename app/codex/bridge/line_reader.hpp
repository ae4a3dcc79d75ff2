// Reads the bridge's one-message-a-line framing from a byte source (standard input, a
// socket), through an 8 KiB buffer and never holding more than one line's limit.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace kestrovan::codex {

class LineReader {
  public:
    // `read` fills up to the given count and returns it, 0 at the end, negative on error
    // (an interrupted read is repeated by the reader).
    using Source = std::function<ssize_t(char*, std::size_t)>;

    LineReader(Source read, std::size_t limit) : read_(std::move(read)), limit_(limit) {}
    // Reads from a file descriptor.
    LineReader(int fd, std::size_t limit);

    // The next line, "\n" included, of at most `limit` bytes of UTF-8; nothing when the
    // source fails or ends, or the line is cut off, too long or not UTF-8. After nothing
    // the reader stays finished.
    std::optional<std::string> next();

  private:
    Source read_;
    std::size_t limit_;
    std::string pending_;  // bytes read past the last line
    bool finished_ = false;
};

}  // namespace kestrovan::codex
