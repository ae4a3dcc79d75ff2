// "detach_tab": checks the moving tab, chooses its destination (another window's strip
// under the drop point, else the spare window or a new hidden one, under the pointer),
// reserves the destination, hands the tab over and waits up to 8 s for the destination's
// answer; then shows a spare, commits the session to the destination or gives everything
// back to the source.
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>

#include "core/main_thread.hpp"
#include "core/restarting.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "kestrovan/support/hop_trace.hpp"
#include "kestrovan/support/uuid.hpp"
#include "security/security.hpp"
#include "sessions/handover.hpp"
#include "shell/move_hold.hpp"
#include "shell/placement.hpp"
#include "shell/shell.hpp"
#include "shell/spare.hpp"

#include "arguments/detach_tab.hpp"

namespace kestrovan::shell {

namespace {

using namespace asio::experimental::awaitable_operators;
using support::fail;
using support::Status;

constexpr auto kReadyWait = std::chrono::seconds(8);
// The next spare window is made once the one a move took has shown and drawn: its page
// shares the web process with that window's first frames.
constexpr auto kSpareAfterMove = std::chrono::seconds(3);

namespace text {
constexpr const char* kBadPosition = manifest::rejections::kInvalidTabDropPosition;
constexpr const char* kNoConfiguration = manifest::rejections::kWindowConfigurationMissing;
constexpr const char* kReceiving = manifest::rejections::kDestinationWindowReceiving;
constexpr const char* kTooLate = manifest::rejections::kNewWindowTooLate;
constexpr const char* kClosedEarly = manifest::rejections::kNewWindowClosedEarly;
constexpr const char* kRefused = manifest::rejections::kDestinationNotRestored;
constexpr const char* kSourceClosed = manifest::rejections::kSourceWindowClosed;
constexpr const char* kDestinationClosed = manifest::rejections::kDestinationWindowClosed;
}  // namespace text

// What the main thread reads of the windows before the destination is chosen.
struct Survey {
    platform::WindowPlacement source;
    std::vector<Candidate> windows;
    std::vector<platform::MonitorArea> monitors;
};

// Fails when the source's placement or the monitors can't be read. Any other window whose
// placement fails stays in the list without one, so a single bad window does not stop the move.
support::Result<Survey> survey(App& app, const std::string& source) {
    auto& shell = app.shell();
    auto placed = shell.placement(source);
    if (!placed) return fail(std::move(placed).error());
    auto monitors = shell.monitors(source);
    if (!monitors) return fail(std::move(monitors).error());
    Survey out{*placed, {}, std::move(*monitors)};
    for (const auto& label : shell.window_labels()) {
        auto other = shell.placement(label);
        out.windows.push_back({label, other ? std::optional(*other) : std::nullopt});
    }
    return out;
}

// The move from the reservation on: hand over, wait, commit or give back.
struct Move {
    // The steps below are coroutines that use this object through the this pointer, so it must
    // stay in place until each has been awaited; detach_tab keeps it in its own frame.
    App& app;
    std::string source;
    std::string destination;
    bool new_window = false;
    bool spare = false;  // the new window is a spare one, built and started ahead of need
    std::string tab_id;
    // Empty for a tab without a session; authorizing, committing and resuming are then all
    // skipped.
    std::optional<std::string> session_id;

    // An open window gets the tab by event. For a new one the window is prepared instead, and this
    // event is not sent; the transfer waits in the pending table under the window's label.
    asio::awaitable<Status> hand_over(const Transfer& transfer, double position,
                                      platform::WindowConfig config, NewWindowPlace place) {
        if (!new_window) {
            co_return app.emit_to(destination, manifest::events::kTabTransfer,
                                  {{"transfer", transfer.to_json()}, {"position", position}});
        }
        // Lambdas are named before a co_await: the compiler mishandles temporaries there.
        auto open = [this, config = std::move(config), place]() -> Status {
            // A spare already exists and only needs the new size, while a fresh window is created
            // from the configuration. Both are then moved to their place, and a failure of either
            // step is returned.
            auto made = spare ? app.shell().resize_window(destination, config.width, config.height)
                              : app.shell().create_window(config);
            if (!made) return made;
            return app.shell().move_window(destination, screen_coordinate(place.x),
                                           screen_coordinate(place.y));
        };
        auto opened = co_await on_main(std::move(open));
        // Placed and sized before its page lays the tab out.
        if (opened && spare) co_return spare_claimed(app, destination);
        co_return opened;
    }

    // A spare window answered as an open one does and was not shown by it.
    asio::awaitable<Status> show() {
        auto shown = [this] { return app.shell().show_window(destination); };
        if (!spare) co_return Status{};
        co_return co_await on_main(std::move(shown));
    }

    // A spare window claimed for a move that did not start.
    asio::awaitable<void> release() {
        // Only a spare needs this: before the hand-over an open destination is untouched and a
        // fresh one has not been created.
        auto close = [this] {
            (void)app.shell().close_window(destination);
            return true;
        };
        if (spare) co_await on_main(std::move(close));
    }

    asio::awaitable<Status> wait(support::queue::Receiver<bool>& answers) {
        asio::steady_timer timer(co_await asio::this_coro::executor, kReadyWait);
        auto answer = answers.receive();
        auto limit = timer.async_wait(asio::use_awaitable);
        // Whichever finishes first wins and the other is cancelled. Index 1 is the timer.
        // Otherwise the received value is empty when the queue ended without an answer, false when
        // the destination refused and true when it took the tab.
        auto first = co_await (std::move(answer) || std::move(limit));
        answers.close();
        if (first.index() == 1) co_return fail(text::kTooLate);
        auto& received = std::get<0>(first);
        if (!received) co_return fail(text::kClosedEarly);
        if (!*received) co_return fail(text::kRefused);
        co_return Status{};
    }

    // Both windows are checked again because either may have closed during the wait. The session
    // is committed before the destination hears of it, so a failed commit can still be given back.
    // Once the commit stands, the results of the event and the focus call are ignored, as the move
    // is already done.
    asio::awaitable<Status> finish() {
        // Asked from here, without waiting for the main thread: the window table answers
        // this under its own lock, and the output waits until the commit.
        if (!app.shell().has_window(source)) co_return fail(text::kSourceClosed);
        if (!app.shell().has_window(destination)) co_return fail(text::kDestinationClosed);
        if (session_id) {
            // Passes the gate a second time, since access may have changed while the destination
            // was answering.
            auto committed = security::gated(app, [&] {
                return session_transfer::commit(app.state<Backend>(), *session_id, source,
                                                destination);
            });
            if (!committed) co_return committed;
            support::hop_trace::mark("move_committed");
        }
        (void)app.emit_to(destination, manifest::events::kTabTransferCommitted, tab_id);
        auto focus = [this] {
            (void)app.shell().focus_window(destination);
            return true;
        };
        co_await on_main(std::move(focus));
        co_return Status{};
    }

    // Returns the session to the source first, then clears up the destination: a new window is
    // closed, while an open one stays and is told to drop the tab. A destination that has already
    // gone needs neither.
    asio::awaitable<void> give_back() {
        if (session_id) session_transfer::resume(app.state<Backend>(), *session_id, source);
        auto undo = [this] {
            if (!app.shell().has_window(destination)) return true;
            if (new_window)
                (void)app.shell().close_window(destination);
            else
                (void)app.emit_to(destination, manifest::events::kTabTransferCancelled, tab_id);
            return true;
        };
        co_await on_main(std::move(undo));
    }
};

// Works in three stages. The checks and the survey change nothing and simply return on failure.
// The reservation then claims the destination, and a refusal there releases a claimed spare. After
// that each step runs only if the one before it succeeded, and a failure in any of them leads to
// give_back. The pending entry is removed at the end whatever the outcome.
asio::awaitable<dispatch::Reply> detach_tab(App& app, std::string source, Transfer transfer,
                                            DropPosition drop, bool new_window) {
    auto& shell = app.state<Shell>();
    support::hop_trace::mark("move_detach");
    // The work is empty because only the gate's verdict is wanted here.
    if (auto access = security::gated(app, [] { return Status{}; }); !access)
        co_return fail(std::move(access).error());
    if (lifecycle::RESTARTING.load()) co_return fail(registry::kUpdateBusy);
    if (auto valid = validate_transfer(transfer); !valid) co_return fail(std::move(valid).error());
    if (!drop.within_limits()) co_return fail(text::kBadPosition);

    auto look = [&app, source] { return survey(app, source); };
    auto surveyed = co_await on_main(std::move(look));
    if (!surveyed) co_return fail(std::move(surveyed).error());
    // The drop point is relative to the source's inner area and is scaled before the origin is
    // added. With a scale of 2, an inner x of 100 and a drop x of 50, the point lies at 200.
    const double f = surveyed->source.scale;
    ScreenPoint point{surveyed->source.inner.x + drop.x * f, surveyed->source.inner.y + drop.y * f};
    // Both tables are copied out under their locks, so the hit test runs on snapshots and holds
    // neither lock.
    auto strips = shell.tab_strips.with([](auto& table) { return table; });
    auto order = shell.focus_order.with([](auto& list) { return list; });
    if (!strips || !order) co_return fail(manifest::rejections::kWindowStateUnavailable);

    std::optional<DropTarget> target;
    // A request for a new window skips the hit test, so the tab gets its own window even when
    // dropped over another strip.
    if (!new_window) target = hit_test(source, point, surveyed->windows, *strips, *order);
    auto config = moved_tab_window("");
    // Checked before a spare is claimed, so returning here leaves nothing to release.
    if (!config) co_return fail(text::kNoConfiguration);
    std::optional<std::string> spare;
    // From here on a claimed spare must be either used or released.
    if (!target) spare = app.shell().claim_spare_window();
    // The destination is the window that was hit, else the claimed spare, else a fresh label made
    // unique by a UUID. Without a hit, new_window is true even if the caller did not ask for one.
    Move move{app,
              source,
              target  ? target->label
              : spare ? *spare
                      : "terminal-" + support::new_uuid_v4(),
              !target,
              spare.has_value(),
              transfer.tab.id,
              std::nullopt};
    if (transfer.tab.session) move.session_id = transfer.tab.session->id;
    config->label = move.destination;
    // Computed for an open destination as well, though hand_over uses the place and size only for
    // a new window.
    auto place = place_new_window(surveyed->source, point, surveyed->monitors,
                                  transfer.layout.left_sidebar, new_window);
    config->width = static_cast<int>(place.width);
    config->height = static_cast<int>(place.height);

    auto executor = co_await asio::this_coro::executor;
    // Room for one answer is enough, as wait reads a single one.
    auto [sender, answers] = support::queue::make_queue<bool>(executor, 1);
    // The checks and the insertion happen under one lock, so two moves cannot both reserve the
    // same destination. The restart flag is read again because the survey was awaited since the
    // first look. Authorizing comes last before the insertion, so a destination that is already
    // receiving is refused without touching the session.
    auto reserved = shell.pending.with([&](auto& table) -> Status {
        if (lifecycle::RESTARTING.load()) return fail(registry::kUpdateBusy);
        if (table.contains(move.destination)) return fail(text::kReceiving);
        if (move.session_id) {
            auto authorized = session_transfer::authorize(app.state<Backend>(), *move.session_id,
                                                          source, move.destination);
            if (!authorized) return authorized;
        }
        table.emplace(move.destination, PendingWindow{std::move(sender), transfer});
        return {};
    });
    // There are two levels of failure: the outer one means the table could not be used, the inner
    // one carries the reason for a refusal. Either way the spare is let go before the error is
    // returned.
    if (!reserved || !*reserved) {
        auto releasing = move.release();
        co_await std::move(releasing);
    }
    if (!reserved) co_return fail(manifest::rejections::kTabNotTransferred);
    if (!*reserved) co_return fail(std::move(*reserved).error());

    support::hop_trace::mark("move_reserved", move.new_window);
    const double position = target ? target->position : 0;
    // The task keeps a reference to transfer, which lives in this frame until the hand-over has
    // been awaited.
    auto handing = move.hand_over(transfer, position, std::move(*config), place);
    auto outcome = co_await std::move(handing);
    support::hop_trace::mark("move_handed_over");
    if (outcome) {
        auto holding = hold_for_test("handed-over", move.destination);
        co_await std::move(holding);
        auto waiting = move.wait(answers);
        outcome = co_await std::move(waiting);
    }
    support::hop_trace::mark("move_answered");
    if (outcome) {
        auto showing = move.show();
        outcome = co_await std::move(showing);
    }
    if (outcome) {
        auto holding = hold_for_test("answered", move.destination);
        co_await std::move(holding);
        auto finishing = move.finish();
        outcome = co_await std::move(finishing);
    }
    // Reached with the error of whichever step failed first. The queue is closed here as well
    // because after a failed hand-over wait has not run.
    if (!outcome) {
        answers.close();
        auto undoing = move.give_back();
        co_await std::move(undoing);
    }
    support::hop_trace::mark("move_done", outcome ? 1 : 0);
    support::hop_trace::flush();
    (void)shell.pending.with([&](auto& table) { table.erase(move.destination); });
    // Applies to failed moves too, since a claimed spare has been used up either way.
    if (move.new_window) prepare_spare_later(app, kSpareAfterMove);
    if (!outcome) co_return fail(std::move(outcome).error());
    co_return dispatch::Value(nullptr);
}

}  // namespace

void register_move(dispatch::Dispatcher& dispatcher, App& app) {
    dispatcher.add_async("detach_tab",
                         [&app](platform::Call& call) -> asio::awaitable<dispatch::Reply> {
                             auto args = arguments::DetachTab::read(call);
                             if (!args) co_return fail(std::move(args).error());
                             // These names refer into args, which stays in this coroutine's frame;
                             // the transfer is moved out of it. A missing new_window counts as
                             // false.
                             auto& [transfer, position, new_window] = *args;
                             std::string source = call.window;
                             auto moving = detach_tab(app, std::move(source), std::move(transfer),
                                                      position, new_window.value_or(false));
                             co_return co_await std::move(moving);
                         });
}

}  // namespace kestrovan::shell
