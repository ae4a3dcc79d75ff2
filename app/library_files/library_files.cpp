#include "library_files/library_files.hpp"

#include <fcntl.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "kestrovan/support/atomic_file.hpp"
#include "kestrovan/support/utf8.hpp"
#include "security/security.hpp"

namespace kestrovan::library_files {
namespace {

using dispatch::Reply;
using dispatch::Value;

// Counts nesting as the parser goes and gives up past 128 levels.
class DepthCheck : public nlohmann::json_sax<nlohmann::json> {
  public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return ++depth_ <= 128; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return --depth_ >= 0; }
    bool start_array(std::size_t) override { return ++depth_ <= 128; }
    bool end_array() override { return --depth_ >= 0; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    int depth_ = 0;
};

bool valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t point = 0;
        std::size_t length = support::decode_utf8(text, i, point);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

const char* suggested_name(const std::string& kind) {
    if (kind == "commands") return "kestrovan-commands.json";
    if (kind == "servers") return "kestrovan-servers.json";
    return "kestrovan-settings.json";
}

// The kind as a JSON string, or an object whose only key is the kind with null as value.
support::Result<std::string> read_kind(platform::Call& call) {
    auto found = call.args.find("kind");
    auto fail = [&](const std::string& why) {
        return support::fail("invalid args `kind` for command `" + call.name + "`: " + why);
    };
    if (found == call.args.end()) return fail("missing required key kind");
    std::string kind;
    if (found->is_string()) {
        kind = found->get<std::string>();
    } else if (found->is_object() && found->size() == 1 && found->begin().value().is_null()) {
        kind = found->begin().key();
    } else {
        return fail(dispatch::invalid_type(*found, "a library kind"));
    }
    if (kind != "commands" && kind != "servers" && kind != "preferences") {
        return fail("unknown variant `" + kind +
                    "`, expected one of `commands`, `servers`, "
                    "`preferences`");
    }
    return kind;
}

support::Status access(security::Security& security) {
    return security.with_access([](security::Vault&) {});
}

}  // namespace

bool is_json_value(std::string_view text) {
    // The parser would skip a byte-order mark; the file text must not start with one.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return false;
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
        const std::size_t want = std::min(sizeof buffer, kMaxFile + 1 - text.size());
        ssize_t got = ::read(file.get(), buffer, want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return support::fail(code::read_failed);
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    file.reset();
    if (text.size() > kMaxFile) return support::fail(code::too_large);
    if (!valid_utf8(text)) return support::fail(code::invalid);
    return text;
}

void register_commands(dispatch::Dispatcher& dispatcher, Context context) {
    dispatcher.add_async(
        "export_library_file", [context](platform::Call& call) -> asio::awaitable<Reply> {
            const std::string window = call.window;
            auto kind = read_kind(call);
            if (!kind) co_return support::fail(kind.error());
            auto args = dispatch::read(call, dispatch::Key<std::string>{"contents"});
            if (!args) co_return support::fail(args.error());
            std::string contents = std::move(std::get<0>(*args));
            if (contents.size() > kMaxFile) co_return support::fail(code::too_large);
            if (!is_json_value(contents)) co_return support::fail(code::invalid);

            auto security = context.security();
            if (!security) co_return support::fail(security::code::unavailable);
            auto checked = co_await context.runtime->blocking([&] { return access(*security); });
            if (!checked) co_return support::fail(checked.error());
            const dialogs::Request request{true, "JSON", "json", suggested_name(*kind)};
            auto chosen = co_await context.ask(window, request);
            if (!chosen) co_return support::fail(code::write_failed);
            if (!*chosen) co_return Value(false);
            const std::filesystem::path path = **chosen;
            if (!path.is_absolute()) co_return support::fail(code::write_failed);
            auto job = [&]() -> Reply {
                auto written = security->with_access([&](security::Vault&) {
                    return write_file(path, kestrovan_vault::as_bytes(contents));
                });
                if (!written) return support::fail(written.error());
                return Value(true);
            };
            co_return co_await dispatch::blocking(*context.runtime, code::write_failed,
                                                  std::move(job));
        });

    dispatcher.add_async(
        "import_library_file", [context](platform::Call& call) -> asio::awaitable<Reply> {
            const std::string window = call.window;
            auto security = context.security();
            if (!security) co_return support::fail(security::code::unavailable);
            auto checked = co_await context.runtime->blocking([&] { return access(*security); });
            if (!checked) co_return support::fail(checked.error());
            const dialogs::Request request{false, "JSON", "json", ""};
            auto chosen = co_await context.ask(window, request);
            if (!chosen) co_return support::fail(code::read_failed);
            if (!*chosen) co_return Value(nullptr);
            const std::filesystem::path path = **chosen;
            if (!path.is_absolute()) co_return support::fail(code::read_failed);
            auto job = [&]() -> Reply {
                support::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
                if (!file) return support::fail(code::read_failed);
                auto text = security->with_access(
                    [&](security::Vault&) { return read_file(std::move(file)); });
                if (!text) return support::fail(std::move(text).error());
                return Value(std::move(*text));
            };
            co_return co_await dispatch::blocking(*context.runtime, code::read_failed,
                                                  std::move(job));
        });
}

void register_commands(dispatch::Dispatcher& dispatcher, App& app) {
    register_commands(
        dispatcher, Context{&app.runtime(), [&app] { return app.try_state<security::Security>(); },
                            dialogs::native(app)});
}

}  // namespace kestrovan::library_files
