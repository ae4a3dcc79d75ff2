// The About panel: a small native window with the product name, the version, the
// publisher line and the update line, in the current menu language. It is made on the
// first show and then kept: closing it only hides it.
#pragma once

#include <functional>
#include <string>

#include "core/app.hpp"
#include "updates/state.hpp"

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

// The update line for a state, in English before translation ({version} for the target
// version): the same sentence the page's updates section shows for that state.
const char* status_sentence(const updates::Status& state);

// What the panel shows now: the update line and button follow the published update state,
// or show a check as running while `own_check` (one asked for in the panel) and no release
// is known; while the state's lock is unusable they keep `previous`.
Texts render(App& app, const Texts& previous = {}, bool own_check = false);

// The update button: a check when no release is known, else (while unlocked) the updates
// section of the last workspace window, asked to download or install. `checked` runs
// (on a runtime thread) once a check has ended and had at least a moment on screen.
void update_action(App& app, std::function<void()> checked = {});

// Opens the panel or brings it to the front, rendered afresh (posted to the main thread).
void show(App& app);

// Renders the panel again if it exists; never opens it (posted to the main thread).
void refresh(App& app);

}  // namespace kestrovan::about
