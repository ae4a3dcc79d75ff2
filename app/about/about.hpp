// The About panel: a small native window with the product name, the version, the
// publisher line and the update line, in the current menu language. It is made on the
// first show and then kept: closing it only hides it.
#pragma once

#include <string>

#include "core/app.hpp"

namespace kestrovan::about {

// The texts a render gives the panel.
struct Texts {
    std::string title;
    std::string version;
    std::string publisher;
    std::string status;
    std::string update_button;
    bool update_enabled = false;
};

// What the panel shows now. The update service is not built yet, so there is never an
// update state: the status line stays empty and the button offers "Check for Updates…",
// enabled while the vault is unlocked.
Texts render(App& app);

// Opens the panel or brings it to the front, rendered afresh (posted to the main thread).
void show(App& app);

// Renders the panel again if it exists; never opens it (posted to the main thread).
void refresh(App& app);

}  // namespace kestrovan::about
