// A known finding for the lint set-up's own test: a string read after it was moved from.
#include <string>
#include <utility>

std::size_t moved_and_read(std::string text) {
    std::string taken = std::move(text);
    return taken.size() + text.size();
}
