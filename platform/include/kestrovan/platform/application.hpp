// The application shell over GTK 3 + WebKitGTK: the main loop, windows with labels
// and events, the command bridge, events into pages and the asset scheme.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestrovan/platform/assets.hpp"
#include "kestrovan/platform/call.hpp"
#include "kestrovan/platform/dialogs.hpp"
#include "kestrovan/platform/menu.hpp"
#include "kestrovan/platform/window_config.hpp"
#include "kestrovan/support/result.hpp"

namespace kestrovan::platform {

// `page_ended`: the window's web process ended; the shell loads the page again on a later
// turn of the loop. `page_stalled` and `page_answering`: the web process stopped answering,
// or answers again.
enum class WindowEventKind {
    focus_gained,
    focus_lost,
    destroyed,
    page_ended,
    page_stalled,
    page_answering
};

struct WindowEvent {
    WindowEventKind kind;
    std::string label;
};

// A key pressed in a window, before its page sees it: the key's name as GDK names it
// ("Escape", "a") and the modifiers held.
struct WindowKey {
    std::string label;
    std::string key;
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
    // False while WebKit knows the page's web process dead or not answering.
    bool page_answering = true;
};

struct Hooks {
    // Runs once when the loop is ready, after the declared windows have opened.
    std::function<support::Status()> setup;
    // Takes a permitted call; false when the name is unknown.
    std::function<bool(Call&)> commands;
    // Takes a permitted call that came on the page's stream, on that stream's own thread
    // (never the main thread); false when the command may not come that way.
    std::function<bool(Call&)> stream_commands;
    // May the page of the window with this label call application commands and the
    // shell's window operations?
    std::function<bool(const std::string& label)> permitted;
    // Every navigation of every web view: true allows it.
    std::function<bool(const std::string& uri)> navigation;
    std::function<void(const WindowEvent&)> window_events;
    // Every key press in a window, on the main thread, before the page: true takes the key
    // from the page. A page that does not answer never sees its keys in time.
    std::function<bool(const WindowKey&)> key_press;
};

// A rectangle on the screen in physical pixels.
struct ScreenRect {
    double x = 0, y = 0, width = 0, height = 0;
};

// Where a window lies on the screen (physical pixels) and how it is shown: `inner` is its
// web view, where page coordinates start; `frame` the whole window, the menu bar above
// the web view included, which is what a window's size and position set.
struct WindowPlacement {
    ScreenRect inner;
    ScreenRect frame;
    double scale = 1;
    bool visible = false;
    bool minimized = false;
};

// A monitor's work area (physical pixels) and scale factor.
struct MonitorArea {
    ScreenRect work_area;
    double scale = 1;
};

struct ShellOptions {
    std::string identifier;  // names the data folders
    std::vector<WindowConfig> windows;
    const AssetSource* assets = nullptr;
    std::span<const std::uint8_t> icon;  // a PNG file: every window's icon; none when empty
    bool automation = false;             // lets WebKitWebDriver drive the windows
};

class Application {
  public:
    // Builds the shell; fails with the reason when the display or web view cannot start.
    static support::Result<std::unique_ptr<Application>> create(ShellOptions options, Hooks hooks);
    ~Application();

    // Runs the main loop until the last window other than a spare is gone or `quit` is
    // called; spare windows go with it. Fails, with the sentence for the user, when a
    // declared window or the set-up hook fails; the windows are gone then.
    support::Status run();
    void quit();

    // Runs `work` on the main thread, on a later turn of its loop.
    static void post(std::function<void()> work);
    static bool on_main_thread();

    // Whether a window with this label is open; from any thread. A spare window counts only
    // once claimed.
    bool has_window(const std::string& label) const;
    // The labels of the open windows in label order, spares left out; from any thread.
    std::vector<std::string> window_labels() const;
    // Takes a spare window (`WindowConfig::spare`) into the open windows, still hidden: its
    // label, or nothing when there is no spare; from any thread.
    std::optional<std::string> claim_spare_window();
    // Whether a spare window is waiting to be claimed; from any thread.
    bool has_spare_window() const;
    // Shows, then focuses the window on a later turn of the main loop; from any thread,
    // never waiting for the loop. Nothing happens when the window or the shell is gone by
    // then.
    void raise_window(const std::string& label);

    // Windows (main thread only).
    support::Status create_window(const WindowConfig& config);
    support::Status show_window(const std::string& label);
    support::Status focus_window(const std::string& label);
    // Brings a minimised window back; fails for an unknown window.
    support::Status unminimize_window(const std::string& label);
    support::Status close_window(const std::string& label);
    // Whether the window is shown on screen; fails for an unknown window.
    support::Result<bool> is_visible(const std::string& label) const;
    // Whether the window has the keyboard focus; fails for an unknown window.
    support::Result<bool> is_focused(const std::string& label) const;
    // The window and its web view on the screen; fails for an unknown window.
    support::Result<WindowPlacement> placement(const std::string& label) const;
    // The monitors of the window's screen; fails for an unknown window.
    support::Result<std::vector<MonitorArea>> monitors(const std::string& label) const;
    // Sets the window's size in logical pixels, the menu bar included.
    support::Status resize_window(const std::string& label, int width, int height);
    // Moves the window's top-left corner to (x, y) in physical pixels.
    support::Status move_window(const std::string& label, int x, int y);

    // Ends the web process of the window's page; the page then starts again as after a
    // crash. Every window whose page that process runs is affected.
    support::Status end_page_process(const std::string& label);
    // Whether the window's web process answers; fails for an unknown window.
    support::Result<bool> page_responsive(const std::string& label) const;
    // One line shown over the window's page, for a page that cannot show it; empty hides it.
    support::Status set_window_notice(const std::string& label, const std::string& text);
    // Has a screen reader say `text` for the window now (main thread only); fails for an
    // unknown window.
    support::Status announce(const std::string& label, const std::string& text);
    // A native question modal to the window (main thread only): `done` runs once on the
    // main thread with the index of the chosen button, or nothing when the dialog was
    // closed unanswered or dismissed. A later question on the same window, or
    // `dismiss_question`, closes the earlier one.
    void ask(const std::string& label, const Question& question,
             std::function<void(std::optional<std::size_t>)> done);
    void dismiss_question(const std::string& label);

    // The menu bar at the top of every window, now and later (main thread only). Items and
    // check items reach `handler` with their id on the main thread; standard items the
    // shell carries out on the focused window. Fails for an id that is not a valid action
    // name ("[A-Za-z0-9.-]+") or appears twice; the earlier menu then stays.
    support::Status set_menu(std::vector<MenuEntry> bar,
                             std::function<void(const std::string&)> handler);
    // Re-texts one entry (main thread only); fails when the path names none.
    support::Status set_menu_text(const MenuPath& path, const std::string& text);
    // Sets a check item's mark (main thread only); fails for an unknown id.
    support::Status set_menu_checked(const std::string& id, bool checked);
    // The menu bar as shown now; empty before `set_menu`.
    std::vector<MenuEntry> menu() const;

    // A native open or save dialog modal to the window `label` (main thread only); `done`
    // runs once on the main thread. With a test driver attached and
    // KESTROVAN_TEST_DIALOG_ANSWER naming a file, no dialog shows: its first line is the
    // answer (an empty line or a missing file is a cancel).
    void open_file_dialog(const std::string& label, const OpenFileOptions& options,
                          FileChoice done);
    void save_file_dialog(const std::string& label, const SaveFileOptions& options,
                          FileChoice done);

    // Replaces the system clipboard's contents with plain text (main thread only); fails
    // off the main thread or when the display has no clipboard.
    support::Status set_clipboard_text(const std::string& text);

    // The X primary selection, which a middle click pastes and a terminal selection sets
    // (main thread only). Setting fails off the main thread or without a display's
    // selection; `done` runs once on the main thread with the selection's text, nothing
    // when no program offers text (or off the main thread).
    support::Status set_primary_text(const std::string& text);
    void request_primary_text(std::function<void(std::optional<std::string>)> done);

    // Events into pages, from any thread. `emit` reaches every open window (none is no
    // failure); `emit_to` fails with "window not found" when that window is gone.
    support::Status emit(const std::string& event, const nlohmann::ordered_json& payload);
    support::Status emit_to(const std::string& label, const std::string& event,
                            const nlohmann::ordered_json& payload);

    // "$XDG_DATA_HOME/<identifier>"; nothing when no data folder can be named.
    std::optional<std::filesystem::path> app_data_dir() const;
    static std::optional<std::filesystem::path> data_home();

    // The scheme and host under which the embedded front end is served.
    static constexpr const char* asset_scheme = "kestrovan";
    static constexpr const char* asset_host = "localhost";

    struct Impl;

  private:
    explicit Application(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrovan::platform
