#include "sessions/agent_link.hpp"

#include <algorithm>
#include <cctype>

namespace kestrovan::codex {

namespace automation {

namespace {

constexpr std::size_t kTitleLimit = 256;

bool blank(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isspace(c) != 0; });
}

// The first `limit` characters (code points) of UTF-8 text.
std::string first_characters(const std::string& text, std::size_t limit) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (count++ == limit) return text.substr(0, i);
    }
    return text;
}

}  // namespace

support::Result<Ticket> connection_ticket(const Request& request, const std::string&) {
    // Without the automation state no agent operation can have approved this connection.
    if (request.codex_operation_id) return support::fail("codex-disabled");
    Ticket ticket;
    ticket.title = first_characters(blank(request.codex_title) ? request.host : request.codex_title,
                                    kTitleLimit);
    return ticket;
}

support::Status register_connection(SessionMap& map, const Ticket& ticket, const std::string& id) {
    auto it = map.find(id);
    if (it == map.end()) return support::fail("codex-session-closed");
    it->second.title = ticket.title;
    it->second.codex.operation_id = ticket.operation_id;
    return {};
}

}  // namespace automation

support::Status reconnect(SessionMap& map, const std::optional<std::string>& previous,
                          const std::string& id, const std::string& window,
                          const std::string& tab_id, ConnectionTarget target) {
    auto current = map.find(id);
    if (current == map.end()) return support::fail("codex-session-closed");
    std::optional<Session> replaced;
    if (previous && *previous != id) {
        if (auto old = map.find(*previous); old != map.end()) {
            Active& before = old->second;
            if (before.window != window || before.connected || before.moving ||
                (before.codex.shared() && !before.codex.shared_under(tab_id)))
                return support::fail("codex-session-changed");
            before.token.cancel();
            replaced = std::move(before.codex);
            map.erase(old);
        }
    }
    current->second.codex.target = std::move(target);
    if (replaced) current->second.codex.take_over(std::move(*replaced));
    return {};
}

}  // namespace kestrovan::codex
