/*
 * Opens another session on a connection that is already running. One pass under the vault and
 * registry locks copies what is needed from the source's entry, then the source is asked for a
 * branch with no lock held, and a second locked pass checks everything again before it registers
 * the new session and spawns its task. The second check is needed because the vault, the window or
 * the source may change during the wait. The command handler at the end feeds this path with the
 * caller's window and arguments.
 */
#include "sessions/duplicate.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "kestrovan/ssh/options.hpp"
#include "security/security.hpp"

#include "arguments/ssh_duplicate.hpp"

namespace kestrovan::sessions::duplicate {

namespace {

using namespace asio::experimental::awaitable_operators;
using kestrovan_ssh::branch::Branch;
using support::fail;
using support::Result;

// What the command keeps of the source while it waits for the answer.
struct Source {
    support::queue::Sender<kestrovan_ssh::Control> control;
    // The vault generation seen in the first pass; start refuses to go on when the number has
    // changed since.
    std::uint64_t generation = 0;
    std::string title;
    // Copied to the new session, and compared with the live entry again after the wait.
    std::optional<std::string> server_id;
    std::optional<codex::ConnectionTarget> target;
    nlohmann::ordered_json tab;
};

// The vault open and unlocked (no backup refusal here); its generation.
Result<std::uint64_t> unlocked(security::Inner& inner) {
    auto vault = inner.vault();
    if (!vault) return fail(std::move(vault).error());
    if (!(*vault)->is_unlocked()) return fail(security::code::locked);
    return inner.generation;
}

// The source may be duplicated by the window that owns it once it is connected and while
// it does not move.
const Active* usable_source(const SessionMap& map, const std::string& id,
                            const std::string& window) {
    // The returned pointer leads into the map, so it may be used only inside the registry step
    // that passed the map in.
    auto found = map.find(id);
    if (found == map.end()) return nullptr;
    const auto& source = found->second;
    if (source.window != window || !source.connected || source.moving || source.closed)
        return nullptr;
    return &source;
}

// Takes the security lock first and the registry lock inside it, the same order as start; keep
// both alike, since opposite orders could deadlock.
Result<Source> find_source(Services& services, security::Security& security,
                           const std::string& window, const std::string& id) {
    return security.locked([&](security::Inner& inner) -> Result<Source> {
        auto generation = unlocked(inner);
        if (!generation) return fail(std::move(generation).error());
        auto found = services.backend.with([&](SessionMap& map) -> Result<Source> {
            const auto* source = usable_source(map, id, window);
            if (!source) return fail(text::kSourceUnavailable);
            // Everything is copied by value here, because the entry may change or vanish as soon
            // as the lock is released.
            return Source{source->control,   *generation,          source->title,
                          source->server_id, source->codex.target, source->tab};
        });
        // There are two layers of failure: an empty outer result means the registry could not be
        // used, while a refusal such as kSourceUnavailable sits inside and is passed on by the
        // return below.
        if (!found) return fail(registry::kStateUnavailable);
        return std::move(*found);
    });
}

// The source's answer within the limit.
asio::awaitable<Result<Branch>> ask_source(Services& services, const Source& source) {
    auto executor = co_await asio::this_coro::executor;
    // One slot is enough, as a single request gets a single answer.
    auto [reply, answers] = support::queue::make_queue<Result<Branch>>(executor, 1);
    // try_send does not wait, so a source that cannot take the request at once is reported as busy
    // right away instead of using up the time limit.
    auto sent = source.control.try_send(kestrovan_ssh::control::OpenBranch{std::move(reply)});
    if (sent != support::queue::SendResult::sent) co_return fail(text::kBusy);
    asio::steady_timer timer(executor, services.answer_limit);
    auto answer = answers.receive();
    auto limit = timer.async_wait(asio::use_awaitable);
    // The first of the two to finish wins and the other is cancelled. Index 0 is the answer and
    // index 1 the timer: with the 4000 ms default, a source silent for that long gives
    // kBusyTryAgain.
    auto first = co_await (std::move(answer) || std::move(limit));
    if (first.index() == 1) co_return fail(text::kBusyTryAgain);
    auto& received = std::get<0>(first);
    // An empty receive means that the queue ended without an answer, which is different from an
    // answer that carries an error; that one is returned as it is.
    if (!received) co_return fail(text::kSourceClosed);
    co_return std::move(*received);
}

// From the second vault check to the start of the task nothing waits.
Result<Duplicated> start(Services& services, security::Security& security, const Source& source,
                         const std::string& window, const std::string& id, Branch branch,
                         std::uint32_t columns, std::uint32_t rows, platform::Channel& channel) {
    return security.locked([&](security::Inner& inner) -> Result<Duplicated> {
        auto generation = unlocked(inner);
        if (!generation) return fail(std::move(generation).error());
        // The vault may have been locked and unlocked again during the wait. If the first pass saw
        // generation 3 and this one sees 4, the command fails as locked although the vault is open
        // now.
        if (*generation != source.generation) return fail(security::code::locked);
        // An unset window_exists counts as a missing window.
        if (!services.window_exists || !services.window_exists(window))
            return fail(text::kSourceUnavailable);
        // Bound to another saved server while we waited: the copy would carry the old one.
        auto still = services.backend.with([&](SessionMap& map) {
            // The full set of source conditions is checked again, so a source that began to move,
            // closed or changed windows during the wait is refused too.
            const auto* current = usable_source(map, id, window);
            return current != nullptr && current->server_id == source.server_id;
        });
        if (!still) return fail(registry::kStateUnavailable);
        if (!*still) return fail(text::kSourceUnavailable);

        // The caller's channel is moved away only here, after the checks above have passed, so an
        // earlier refusal leaves it untouched.
        auto registered = services.backend.register_replacing(services.runtime->executor(), window,
                                                              std::move(channel), std::nullopt);
        if (!registered) return fail(std::move(registered).error());
        auto& session = *registered;
        // The new entry takes its title, server, tab and agent target from the copy made in the
        // first pass, not from the source's present entry.
        auto copied = services.backend.with([&](SessionMap& map) {
            auto found = map.find(session.id);
            if (found == map.end()) return;
            found->second.title = source.title;
            found->second.server_id = source.server_id;
            found->second.tab = source.tab;
            found->second.codex.target = source.target;
        });
        // The session is registered already but no task will run for it, so its token is cancelled
        // before the error is returned.
        if (!copied) {
            session.channels.cancel.cancel();
            return fail(text::kBridge);
        }
        // The directory is copied into the result first, because the spawn below moves it out of
        // the branch.
        Duplicated result{session.id, branch.directory};
        services.runtime->spawn(services.branch_task(std::move(branch.directory),
                                                     std::move(branch.transport),
                                                     std::move(session.channels), columns, rows));
        return result;
    });
}

}  // namespace

nlohmann::ordered_json Duplicated::to_json() const {
    return {{"id", id}, {"workingDirectory", working_directory}};
}

asio::awaitable<Result<Duplicated>> duplicate(Services& services, const std::string& window,
                                              const std::string& source_id, std::uint32_t columns,
                                              std::uint32_t rows, platform::Channel& channel) {
    // Checked before any lock is taken or the source is asked, so a bad size costs the source
    // nothing.
    if (!kestrovan_ssh::validate_size(columns, rows)) co_return fail(text::kInvalidSize);
    auto security = services.security();
    auto source = find_source(services, *security, window, source_id);
    if (!source) co_return fail(std::move(source).error());
    // ask_source keeps a reference to the source, which stays valid because the source lives in
    // this coroutine's frame until the end.
    auto asking = ask_source(services, *source);
    auto branch = co_await std::move(asking);
    if (!branch) co_return fail(std::move(branch).error());
    // A failure from here on drops the branch, and with it its hold on the connection.
    co_return start(services, *security, *source, window, source_id, std::move(*branch), columns,
                    rows, channel);
}

// The handlers share one Services object through a shared pointer, while the window check holds
// the app by reference, so the app must outlive the dispatcher's use of it.
void register_commands(dispatch::Dispatcher& dispatcher, App& app) {
    auto services = std::make_shared<Services>();
    services->backend = app.state<Backend>();
    services->runtime = &app.runtime();
    services->security = security::lookup(app);
    services->window_exists = [&app](const std::string& label) {
        return app.shell().has_window(label);
    };
    services->branch_task = kestrovan_ssh::run_branch;
    dispatcher.add_async(
        "ssh_duplicate", [services](platform::Call& call) -> asio::awaitable<dispatch::Reply> {
            auto args = arguments::SshDuplicate::read(call);
            if (!args) co_return fail(std::move(args).error());
            auto& [id, columns, rows, events] = *args;
            auto made = co_await duplicate(*services, call.window, id, columns, rows, events);
            if (!made) co_return fail(std::move(made).error());
            co_return made->to_json();
        });
}

}  // namespace kestrovan::sessions::duplicate
