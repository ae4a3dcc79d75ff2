/*
 * Turns a picked file into a stored profile: first an empty vault access, then the dialog, then
 * one pool job that reads, tests and saves the file. The first access only spares the user a
 * dialog that would lead nowhere; the save can still be refused if the state changed while the
 * dialog was open.
 */
#include "wireguard/import.hpp"

#include "kestrovan/support/utf8.hpp"
#include "kestrovan/wireguard/config.hpp"
#include "wireguard/library.hpp"
#include "wireguard/profiles.hpp"

namespace kestrovan::wireguard {

namespace {

using support::fail;
using Json = nlohmann::ordered_json;

// The limit of the configuration text itself.
constexpr std::size_t kMaxFile = 32768;

}  // namespace

std::string import_name(const std::string& typed, const std::filesystem::path& file) {
    // Only the test trims: " home " is returned with its spaces.
    if (!trim(typed).empty()) return typed;
    // stem() keeps a name whose only dot leads it (".conf") whole.
    std::string stem = file.filename().stem().string();
    // "office.conf" gives "office" and "a.b.conf" gives "a.b"; a name that is not UTF-8 takes the
    // fallback.
    if (!stem.empty() && support::is_valid_utf8(stem)) return stem;
    return "WireGuard";
}

files::ChooseFile import_dialog(App& app) {
    platform::OpenFileOptions options;
    options.title = "Import WireGuard Configuration";
    options.filters.push_back({"WireGuard", {"*.conf"}});
    return files::native_dialog(app, std::move(options), code::storage);
}

asio::awaitable<dispatch::DetailedReply> wireguard_import(
    security::Security& security, support::Runtime& runtime, const files::ChooseFile& choose,
    const std::string& window, const std::string& name,
    const std::optional<std::string>& folder_id) {
    // The guard's refusals, without holding its lock while the dialog is open.
    auto ready =
        co_await runtime.blocking([&security] { return security.with_access([](Vault&) {}); });
    if (!ready) co_return fail(std::move(ready).error());

    files::Choice chosen = fail(code::storage);
    try {
        chosen = co_await choose(window);
    } catch (...) {
        co_return fail(code::storage);
    }
    if (!chosen) co_return fail(code::storage);
    // Two layers: a failed dialog was handled above, an empty choice is the user's cancel and no
    // error.
    if (!chosen->has_value()) co_return Json(nullptr);
    const std::filesystem::path file = **chosen;

    // Capturing by reference holds because this coroutine, which owns the locals, stays suspended
    // until the job is done.
    auto saved = co_await runtime.blocking([&]() -> Result<std::string, dispatch::Refusal> {
        try {
            auto bytes = files::read_bounded(file, kMaxFile);
            if (!bytes) return fail(code::storage);
            // 32768 bytes pass, 32769 are refused as a bad configuration rather than a storage
            // error.
            if (bytes->size() > kMaxFile || !support::is_valid_utf8(bytes->view()))
                return fail(kestrovan_wireguard::config::invalid_config);
            return save(security, std::nullopt, import_name(name, file), folder_id,
                        support::SecretString(bytes->view()));
        } catch (...) {
            return fail(code::storage);
        }
    });
    if (!saved) co_return fail(std::move(saved).error());
    co_return Json(*saved);
}

}  // namespace kestrovan::wireguard
