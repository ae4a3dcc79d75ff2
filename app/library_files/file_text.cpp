/*
 * Checks library file text in both directions and writes it to disk. Outgoing text is walked by
 * the JSON parser without building a value, incoming text is read under a size cap and tested as
 * UTF-8 only, and a write is handed to an atomic replace. The functions share no state and do not
 * call one another, so write_file stores whatever bytes it is given and a caller wanting JSON must
 * run is_json_value first.
 */
#include "library_files/file_text.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "kestrovan/support/atomic_file.hpp"
#include "kestrovan/support/strict_json.hpp"
#include "kestrovan/support/utf8.hpp"

namespace kestrovan::library_files {
namespace {

// Counts nesting as the parser goes and gives up past the readers' depth limit.
class DepthCheck : public nlohmann::json_sax<nlohmann::json> {
  public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return false; }
    // Returning false stops the parse. The count rises before the test, so with a limit of 128 the
    // 128th nested container still passes and the 129th ends the walk.
    bool start_object(std::size_t) override { return ++depth_ <= kLimit; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return --depth_ >= 0; }
    bool start_array(std::size_t) override { return ++depth_ <= kLimit; }
    bool end_array() override { return --depth_ >= 0; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    static constexpr int kLimit = static_cast<int>(support::kJsonDepthLimit);
    int depth_ = 0;
};

}  // namespace

bool is_json_value(std::string_view text) {
    // The parser would skip a byte-order mark; the file text must not start with one.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return false;
    // The parser would end the text at a NUL byte, which is never part of JSON.
    if (text.find('\0') != std::string_view::npos) return false;
    DepthCheck check;
    try {
        return nlohmann::json::sax_parse(text.begin(), text.end(), &check,
                                         nlohmann::json::input_format_t::json,
                                         /*strict=*/true);
    } catch (const std::exception&) {
        return false;
    }
}

support::Status write_file(const std::filesystem::path& destination,
                           std::span<const std::uint8_t> bytes) {
    // Refuses a bare name such as "a.json", which has no folder part, and a path ending in a
    // slash, which has no file name.
    if (destination.parent_path().empty() || !destination.has_filename()) {
        return support::fail(code::write_failed);
    }
    auto written = support::write_atomic(
        destination, bytes,
        {.sync_folder = false, .temp_prefix = ".kestrovan-", .temp_suffix = ".tmp"});
    if (!written) return support::fail(code::write_failed);
    return {};
}

support::Result<std::string> read_file(support::UniqueFd file) {
    std::string text;
    char buffer[65536];
    while (text.size() <= kMaxFile) {
        // With exactly 4194304 bytes held, this asks for one byte more: end of file then means the
        // text fits, while a byte received makes it too large without reading the rest.
        const std::size_t want = std::min(sizeof buffer, kMaxFile + 1 - text.size());
        ssize_t got = ::read(file.get(), buffer, want);
        // A signal interrupted the read before it delivered data, so the same request is repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return support::fail(code::read_failed);
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    file.reset();
    if (text.size() > kMaxFile) return support::fail(code::too_large);
    if (!support::is_valid_utf8(text)) return support::fail(code::invalid);
    return text;
}

}  // namespace kestrovan::library_files
