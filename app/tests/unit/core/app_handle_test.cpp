// A fault of the start-up order (a state or the shell asked for before it exists) ends
// the process at once with code 101, without the exit handlers and static destructors
// that other threads may still be using.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "codex/automation/operations.hpp"
#include "core/app.hpp"
#include "security/security.hpp"
#include "sessions/registry.hpp"
#include "updates/state.hpp"

namespace app_handle_test {

using namespace kestrovan;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

struct NeverRegistered {};

TEST(AppHandle, MissingPiecesEndTheProcessWithoutExitHandlers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<void(App&)> ask;
        const char* message;
    } cases[] = {
        {"state", [](App& app) { app.state<NeverRegistered>(); },
         "the managed state app_handle_test::(anonymous namespace)::NeverRegistered is not "
         "registered"},
        // The bridge's commands and tools before its set-up: a wiring fault, not an answer.
        {"bridge state",
         [](App& app) {
             app.manage(std::make_shared<Backend>());
             (void)codex::automation::context_of(app);
         },
         "the managed state kestrovan::codex::automation::Automation is not registered"},
        // The vault guard before set-up: the same fault, not a "vault-unavailable" answer.
        {"security state", [](App& app) { (void)security::unlocked(app); },
         "the managed state kestrovan::security::Security is not registered"},
        {"update state", [](App& app) { (void)updates::snapshot(app); },
         "the managed state kestrovan::updates::Updates is not registered"},
        {"shell", [](App& app) { app.shell(); }, "has no shell"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto output = AllOf(HasSubstr(c.message), Not(HasSubstr("exit handlers ran")));
        auto ask = [&c] {
            std::atexit([] { std::fputs("exit handlers ran\n", stderr); });
            support::Runtime runtime{1, 1};
            App app(runtime);
            c.ask(app);
        };
        EXPECT_EXIT(ask(), ::testing::ExitedWithCode(101), output);
    }
}

}  // namespace

}  // namespace app_handle_test
