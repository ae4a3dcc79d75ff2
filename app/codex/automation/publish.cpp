// "codex_catalog": the page publishes its libraries; the agent's hold on sessions whose
// saved server changed is withdrawn, command revisions are kept or renewed, and the stored
// policy is applied again under the new catalogue.
#include <unordered_map>

#include "codex/automation/commands.hpp"
#include "codex/automation/rules.hpp"
#include "codex/bridge/protocol.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/support/uuid.hpp"

namespace kestrovan::codex::automation {

namespace {

using nlohmann::json;
using support::fail;
using support::Status;

// Measured on the written form of the whole catalogue, whereas the entry limit holds for each of
// the four lists separately.
constexpr std::size_t kCatalogBytes = 8388608;
constexpr std::size_t kCatalogEntries = 10000;

// The first record of each id; a repeated id always means its first record, for the
// revisions as for the tools.
std::unordered_map<std::string_view, const Command*> by_id(const Catalog& catalog) {
    // The keys are views into the catalogue's own ids and the values point at its records, so the
    // map must not outlive the catalogue or a change to it.
    std::unordered_map<std::string_view, const Command*> out;
    out.reserve(catalog.commands.size());
    for (const auto& command : catalog.commands) out.emplace(command.id, &command);
    return out;
}

// A revision is kept only if the command equals its previous record in full and already had one.
// Changing a command and then changing it back therefore gives two new revisions, never the old
// one again. Ids missing from the new catalogue drop out.
std::unordered_map<std::string, std::string> next_revisions(const Inner& inner,
                                                            const Catalog& next) {
    auto previous = by_id(inner.catalog);
    std::unordered_map<std::string, std::string> out;
    out.reserve(next.commands.size());
    for (const auto& command : next.commands) {
        if (out.contains(command.id)) continue;
        auto before = previous.find(command.id);
        auto revision = inner.revisions.find(command.id);
        if (before != previous.end() && *before->second == command &&
            revision != inner.revisions.end())
            out.emplace(command.id, revision->second);
        else
            out.emplace(command.id, support::new_uuid_v4());
    }
    return out;
}

}  // namespace

Status publish(Context& context, const std::string& window, const Catalog& catalog, Vault& vault) {
    // All size checks run before the lock is taken, so a refused catalogue changes nothing.
    auto written = write_catalog(catalog);
    if (!written || written->size() > kCatalogBytes) return fail(kInvalidRequest);
    if (catalog.servers.size() > kCatalogEntries || catalog.commands.size() > kCatalogEntries ||
        catalog.folders.size() > kCatalogEntries ||
        catalog.command_folders.size() > kCatalogEntries)
        return fail(kInvalidRequest);
    auto outcome = context.automation.with([&](Inner& inner) -> Status {
        const std::string& current = inner.operations_window;
        // A window takes over only when the remembered one is unset or cannot be confirmed as
        // open; a second window that publishes does not displace it.
        if (current.empty() || !context.host.window_exists || !context.host.window_exists(current))
            inner.operations_window = window;
        auto swept = context.backend.with([&](SessionMap& map) {
            for (auto& [id, session] : map) {
                if (!session.server_id) continue;
                const json* before = find_server(inner.catalog.servers, *session.server_id);
                const json* after = find_server(catalog.servers, *session.server_id);
                // Skips servers unknown to both catalogues and those whose record is identical. A
                // change to any member counts, as does a server that was added or removed.
                if ((!before && !after) || (before && after && *before == *after)) continue;
                bool agent = session.codex.operation_id.has_value();
                // This must happen here: once `server_id` is cleared below, `revoke_invalid`
                // passes the session over. Sessions not opened by an operation keep their grant
                // and lose only the link to the saved server.
                if (agent && session.codex.grant) {
                    session.codex.grant->stop_input();
                    session.codex.grant.reset();
                }
                session.server_id.reset();
                // A tab that is already connected stays open; only an attempt still under way is
                // cancelled.
                if (agent && !session.connected) session.token.cancel();
            }
        });
        if (!swept) return fail(manifest::rejections::kCodexBridgeError);
        // Must come before the catalogue is replaced, because the comparison needs the old one.
        inner.revisions = next_revisions(inner, catalog);
        inner.catalog = catalog;
        inner.library_ready = true;
        auto rules = policy(vault);
        if (!rules) return fail(std::move(rules).error());
        // Reads `inner.catalog`, so it has to follow the assignment above to end operations on
        // servers that are now gone.
        revoke_invalid(inner, *rules, context.backend);
        return {};
    });
    if (!outcome) return fail(manifest::rejections::kCodexBridgeError);
    return std::move(*outcome);
}

}  // namespace kestrovan::codex::automation
