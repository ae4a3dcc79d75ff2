/*
 * Turns a window's page events into held sessions, a notice, timers and a native question.
 * page_event records each change in the shared PageWatch table through `change`, which returns a
 * turn number; work started through `later` runs only while that number is current, so no timer
 * needs cancelling. A silent page leads through ask_later to ask, whose Wait answer leads back to
 * ask_later. A page that ended stays marked as restarting until restarted_page_ready clears the
 * mark or the window is destroyed.
 */
#include "shell/page_watch.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <memory>

#include "language/language.hpp"
#include "sessions/event_pump.hpp"
#include "sessions/page_restart.hpp"

namespace kestrovan::shell {

namespace {

// A page silent this long is asked about, and again this long after the user chose to wait.
constexpr auto kAskAfter = std::chrono::seconds(5);

constexpr const char* kRestarting =
    "This window's page stopped and is starting again. Its sessions stay open.";
constexpr const char* kSilent = "This window's page is not responding.";
constexpr const char* kSilentDetail =
    "Its sessions wait and keep running on their servers. Wait for the page, or end it and "
    "start it again.";
constexpr const char* kEndAndRestart = "End and Restart Page";
constexpr const char* kWait = "Wait";

PageWatch& pages(App& app) {
    return app.state<PageWatch>();
}

// Runs `work` on the main thread after `delay` if the window's page is still at `turn`.
void later(App& app, const std::string& label, std::uint64_t turn, std::chrono::seconds delay,
           std::function<void(App&, const std::string&)> work) {
    // Held weakly, so a waiting timer does not keep the table alive; once it is gone the posted
    // function returns early.
    std::weak_ptr<PageWatch> owner = app.shared_state<PageWatch>();
    // The coroutine lambda captures nothing and takes parameters, which live in its frame.
    // Captures would die with the temporary lambda while the timer still waits.
    app.runtime().spawn(
        [](App& app, std::weak_ptr<PageWatch> owner, std::string label, std::uint64_t turn,
           std::chrono::seconds delay,
           std::function<void(App&, const std::string&)> work) -> asio::awaitable<void> {
            asio::steady_timer timer(co_await asio::this_coro::executor, delay);
            co_await timer.async_wait(asio::use_awaitable);
            // The turn is compared on the main thread just before the work runs, so a change made
            // after the timer fired still counts.
            platform::Application::post([&app, owner, label, turn, work] {
                auto state = owner.lock();
                if (!state) return;
                auto current = state->table.with([&](auto& table) {
                    auto found = table.find(label);
                    return found != table.end() && found->second.turn == turn;
                });
                if (current && *current) work(app, label);
            });
        }(app, owner, label, turn, delay, std::move(work)));
}

// Overwrites both flags and starts a new turn. For example, silence gives turn 4 and a timer for
// 4; when the page answers, the turn becomes 5 and that timer finds no match.
std::uint64_t change(App& app, const std::string& label, bool restarting, bool stalled) {
    auto turn = pages(app).table.with([&](auto& table) {
        auto& state = table[label];
        state.restarting = restarting;
        state.stalled = stalled;
        return ++state.turn;
    });
    // An entry's first change makes its turn 1, so the 0 for an unusable table matches no entry
    // changed here.
    return turn ? *turn : 0;
}

void ask(App& app, const std::string& label, std::uint64_t turn);

void ask_later(App& app, const std::string& label, std::uint64_t turn) {
    later(app, label, turn, kAskAfter,
          [turn](App& app, const std::string& label) { ask(app, label, turn); });
}

void ask(App& app, const std::string& label, std::uint64_t turn) {
    auto responsive = app.shell().page_responsive(label);
    // A page whose state cannot be read is treated like one that answers: no question is shown.
    if (!responsive || *responsive) return;
    platform::Question question{language::text(app, kSilent),
                                language::text(app, kSilentDetail),
                                {language::text(app, kEndAndRestart), language::text(app, kWait)}};
    // The answer may come long after the question, so the page's state is read again before
    // anything is ended.
    app.shell().ask(label, question, [&app, label, turn](std::optional<std::size_t> chosen) {
        if (!chosen) return;  // dismissed: the page answers again, or the window went
        auto still = app.shell().page_responsive(label);
        if (!still || *still) return;
        // The index follows the order of the button labels above: 0 is End and Restart. Any other
        // choice asks again under the same turn, so a page event in between stops the repetition.
        if (*chosen == 0)
            (void)app.shell().end_page_process(label);
        else
            ask_later(app, label, turn);
    });
}

}  // namespace

void page_event(App& app, const platform::WindowEvent& event) {
    const auto& label = event.label;
    auto& backend = app.state<Backend>();
    switch (event.kind) {
        case platform::WindowEventKind::page_ended: {
            sessions::page_restart::page_gone(backend, label);
            // The new turn outdates a question timer left from the page's silence. It also ties
            // the time limit below to this restart: once restarted_page_ready raises the turn, the
            // limit does nothing.
            auto turn = change(app, label, true, false);
            app.shell().dismiss_question(label);
            (void)app.shell().set_window_notice(label, language::text(app, kRestarting));
            // A restarted page that never finishes starting does not keep what it should
            // have taken back.
            later(app, label, turn, sessions::pump::kPageWait,
                  [](App& app, const std::string& label) {
                      (void)sessions::page_restart::end_waiting(app.state<Backend>(), label);
                  });
            break;
        }
        case platform::WindowEventKind::page_stalled: {
            sessions::page_restart::page_stalled(backend, label, true);
            // `change` sets both flags, so the restarting mark is read first and passed back in.
            // Without that, a page that goes silent while starting would no longer count as
            // restarted when it is ready.
            auto restarting = pages(app).table.with([&](auto& table) {
                auto found = table.find(label);
                return found != table.end() && found->second.restarting;
            });
            auto turn = change(app, label, restarting && *restarting, true);
            ask_later(app, label, turn);
            break;
        }
        case platform::WindowEventKind::page_answering: {
            sessions::page_restart::page_stalled(backend, label, false);
            auto restarting = pages(app).table.with([&](auto& table) {
                auto found = table.find(label);
                return found != table.end() && found->second.restarting;
            });
            (void)change(app, label, restarting && *restarting, false);
            app.shell().dismiss_question(label);
            break;
        }
        // With the entry gone, timers still running for this window find nothing and end without
        // effect.
        case platform::WindowEventKind::destroyed:
            (void)pages(app).table.with([&](auto& table) { table.erase(label); });
            break;
        case platform::WindowEventKind::focus_gained:
        case platform::WindowEventKind::focus_lost:
            break;
    }
}

// Tests and clears the mark in one access to the table, so a second call for the same restart
// returns false. An unusable table also gives false.
bool restarted_page_ready(App& app, const std::string& label) {
    auto was = pages(app).table.with([&](auto& table) {
        auto found = table.find(label);
        if (found == table.end() || !found->second.restarting) return false;
        found->second.restarting = false;
        ++found->second.turn;
        return true;
    });
    if (!was || !*was) return false;
    (void)sessions::page_restart::end_waiting(app.state<Backend>(), label);
    (void)app.shell().set_window_notice(label, "");
    return true;
}

}  // namespace kestrovan::shell
