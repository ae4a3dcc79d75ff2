#include "authorizations/pick_key.hpp"

#include <glib.h>

#include "authorizations/authorizations.hpp"
#include "authorizations/pending.hpp"
#include "kestrovan/support/utf8.hpp"
#include "kestrovan/support/uuid.hpp"

namespace kestrovan::authorizations {

namespace {

using support::fail;
using Json = nlohmann::ordered_json;
using Choice = files::Choice;

constexpr std::string_view kPpkPrefix = "PuTTY-User-Key-File-";
constexpr std::string_view kPemOpening = "-----BEGIN ";
constexpr std::string_view kPrivateLabelEnd = "PRIVATE KEY-----";

bool looks_like_private_key(std::string_view key) {
    std::string_view head = support::trim_start(key);
    if (head.size() >= kPpkPrefix.size() && head.starts_with(kPpkPrefix)) return true;
    return head.size() >= kPemOpening.size() && head.starts_with(kPemOpening) &&
           key.find(kPrivateLabelEnd) != std::string_view::npos;
}

}  // namespace

support::Result<support::SecretString> read_key_file(const std::filesystem::path& path) {
    auto bytes = files::read_bounded(path, kMaxKeyFile);
    if (!bytes) return fail(kUnavailable);
    if (bytes->size() > kMaxKeyFile) return fail(kUnavailable);
    if (!support::is_valid_utf8(bytes->view())) return fail(kUnavailable);
    if (!looks_like_private_key(bytes->view())) return fail(kUnavailable);
    return support::SecretString(bytes->view());
}

support::Result<std::string> key_reference(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    if (name.empty() || !support::is_valid_utf8(name) || support::has_control(name))
        return fail(kUnavailable);
    return "vault-key:" + support::new_uuid_v4() + "/" + name;
}

ChooseFile native_dialog(App& app) {
    // No filter: private keys carry no common extension. The keys of ssh live in ~/.ssh,
    // which a file chooser hides as a dot folder.
    platform::OpenFileOptions options;
    options.title = "Choose SSH Key";
    options.folder = std::filesystem::path(g_get_home_dir()) / ".ssh";
    return files::native_dialog(app, std::move(options), kUnavailable);
}

asio::awaitable<dispatch::Reply> authorization_pick_key(security::Security& security,
                                                        support::Runtime& runtime,
                                                        const ChooseFile& choose,
                                                        const std::string& window,
                                                        const std::string& id) {
    if (!support::canonical_uuid(id)) co_return fail(kUnavailable);

    struct Before {
        std::uint64_t generation = 0;
        std::uint64_t closings = 0;
    };
    // The guard's checks, then the generation: no lock stays held past this step.
    auto before = co_await runtime.blocking([&]() -> support::Result<Before> {
        try {
            if (auto access = security.with_access([](Vault&) {}); !access)
                return fail(std::move(access).error());
            auto generation =
                security.locked([](security::Inner& inner) -> support::Result<std::uint64_t> {
                    return inner.generation;
                });
            if (!generation) return fail(kUnavailable);
            auto closings =
                PENDING.with([&](PendingTable& table) { return table.closings(window); });
            if (!closings) return fail(kUnavailable);
            return Before{*generation, *closings};
        } catch (...) {
            return fail(kUnavailable);
        }
    });
    if (!before) co_return fail(std::move(before).error());

    Choice chosen = fail(kUnavailable);
    try {
        chosen = co_await choose(window);
    } catch (...) {
        co_return fail(kUnavailable);
    }
    if (!chosen) co_return fail(kUnavailable);
    if (!chosen->has_value()) co_return Json(nullptr);
    std::filesystem::path path = std::move(**chosen);

    co_return co_await runtime.blocking([&]() -> dispatch::Reply {
        try {
            auto key = read_key_file(path);
            if (!key) return fail(std::move(key).error());
            auto reference = key_reference(path);
            if (!reference) return fail(std::move(reference).error());

            auto stored = security.locked([&](security::Inner& inner) -> dispatch::Reply {
                auto vault = inner.vault();
                if (!vault) return fail(std::move(vault).error());
                if (!(*vault)->is_unlocked()) return fail(security::code::locked);
                if (inner.generation != before->generation) return fail(kUnavailable);
                auto inserted = PENDING.with([&](PendingTable& table) -> dispatch::Reply {
                    if (table.closings(window) != before->closings) return fail(kUnavailable);
                    if (!table.insert({window, id}, PendingKey{*reference, std::move(*key)}))
                        return fail(kUnavailable);
                    return Json(*reference);
                });
                if (!inserted) return fail(kUnavailable);
                return std::move(*inserted);
            });
            // The vault opened before the dialog and stays open, so this code here means
            // an unusable security lock.
            if (!stored && stored.error() == security::code::unavailable) return fail(kUnavailable);
            return stored;
        } catch (...) {
            return fail(kUnavailable);
        }
    });
}

}  // namespace kestrovan::authorizations
