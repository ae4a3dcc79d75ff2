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

// What the panel shows now: the update line and button follow the published update state;
// without one (not registered, or its lock unusable) they keep `previous`.
Texts render(App& app, const Texts& previous = {});

// The update button: a check when no release is known, else (while unlocked) the updates
// section of the last workspace window, asked to download or install.
void update_action(App& app);

// Opens the panel or brings it to the front, rendered afresh (posted to the main thread).
void show(App& app);

// Renders the panel again if it exists; never opens it (posted to the main thread).
void refresh(App& app);

}  // namespace kestrovan::about
