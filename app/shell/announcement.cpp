/*
 * Answers the "announce" command by reading the text, checking the lock and cleaning the text, in
 * that order, and leaves the speaking to posted work whose outcome the page does not learn.
 */
#include "shell/announcement.hpp"

#include "arguments/announce.hpp"
#include "kestrovan/manifest/contract.hpp"
#include "security/state.hpp"

namespace kestrovan::shell {

void register_announcement(dispatch::Dispatcher& dispatcher, App& app) {
    dispatcher.add_sync("announce", [&app](platform::Call& call) -> dispatch::Reply {
        auto args = arguments::Announce::read(call);
        if (!args) return support::fail(std::move(args).error());
        const auto& text = args->text;
        // Output and server names are not read out behind the lock screen.
        if (!app.state<security::Security>().unlocked())
            return support::fail(security::code::locked);
        auto spoken = announcement_text(text);
        if (!spoken) return support::fail(std::move(spoken).error());
        if (spoken->empty()) return dispatch::Value(nullptr);
        // The work owns its label and text because the call may be over when it runs; the shell
        // may be gone by then too.
        platform::Application::post([&app, label = call.window, spoken = std::move(*spoken)] {
            if (app.has_shell()) (void)app.shell().announce(label, spoken);
        });
        return dispatch::Value(nullptr);
    });
}

}  // namespace kestrovan::shell
