#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "application_impl.hpp"

namespace kestrovan::platform {

namespace {

struct PendingDialog {
    GtkFileChooserNative* dialog;
    FileChoice done;
};

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const auto& filter : filters) {
        auto* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const auto& pattern : filter.patterns)
            gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
        gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
    }
}

// The local path of a chosen entry; an entry of a remote location has none.
FileAnswer local_path(GFile* file) {
    std::unique_ptr<char, decltype(&g_free)> path(file ? g_file_get_path(file) : nullptr, &g_free);
    if (!path) return support::fail(kDialogNotLocal);
    return std::optional<std::filesystem::path>(path.get());
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
    FileAnswer chosen = std::optional<std::filesystem::path>();
    if (response == GTK_RESPONSE_ACCEPT) {
        GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
        chosen = local_path(file);
        if (file) g_object_unref(file);
    }
    g_object_unref(dialog);
    pending->done(std::move(chosen));
}

// The test seam: an answer written by the test instead of a person. The line is a path,
// or a URI for an entry of another location.
std::optional<FileAnswer> test_answer(bool automation) {
    const char* name = std::getenv("KESTROVAN_TEST_DIALOG_ANSWER");
    if (!automation || !name || !*name) return std::nullopt;
    std::ifstream in(name);
    std::string line;
    if (!in || !std::getline(in, line) || line.empty())
        return FileAnswer(std::optional<std::filesystem::path>());
    GFile* file = g_file_new_for_commandline_arg(line.c_str());
    FileAnswer chosen = local_path(file);
    g_object_unref(file);
    return chosen;
}

// Without a desktop portal the chooser is a dialog of this process, sized from its font and
// its saved size, which may be taller than the window it belongs to: it is kept within that
// window's height (a portal's dialog is not ours to size).
void fit_to_parent(GtkWindow* parent) {
    int parent_height = 0;
    gtk_window_get_size(parent, nullptr, &parent_height);
    GList* windows = gtk_window_list_toplevels();
    for (GList* entry = windows; entry; entry = entry->next) {
        auto* candidate = GTK_WINDOW(entry->data);
        if (!GTK_IS_FILE_CHOOSER_DIALOG(candidate) ||
            gtk_window_get_transient_for(candidate) != parent)
            continue;
        int width = 0;
        int height = 0;
        gtk_window_get_size(candidate, &width, &height);
        // Room for the window manager's title bar and frame inside the parent's height.
        constexpr int kFrame = 48;
        int fitted = std::max(parent_height - kFrame, 1);
        if (height > fitted) gtk_window_resize(candidate, width, fitted);
    }
    g_list_free(windows);
}

void run_dialog(Application::Impl& impl, const std::string& label, GtkFileChooserAction action,
                const std::string& title, const std::vector<FileFilter>& filters,
                const std::string& suggested_name, const std::filesystem::path& folder,
                FileChoice done) {
    auto* window = impl.find(label);
    if (!window) {
        Application::post([done = std::move(done)] { done(support::fail(kDialogWindowGone)); });
        return;
    }
    if (auto answer = test_answer(impl.options.automation)) {
        Application::post([done = std::move(done), chosen = std::move(*answer)]() mutable {
            done(std::move(chosen));
        });
        return;
    }
    auto* dialog =
        gtk_file_chooser_native_new(title.c_str(), window->gtk(), action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    add_filters(GTK_FILE_CHOOSER(dialog), filters);
    // Without a folder the chooser opens in "Recent", where no file of ours is listed.
    std::error_code missing;
    const bool has_folder = !folder.empty() && std::filesystem::is_directory(folder, missing);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog),
                                        has_folder ? folder.c_str() : g_get_home_dir());
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
        if (!suggested_name.empty())
            gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), suggested_name.c_str());
    }
    auto* pending = new PendingDialog{dialog, std::move(done)};  // owned by on_response
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    fit_to_parent(window->gtk());
}

}  // namespace

void Application::open_file_dialog(const std::string& label, const OpenFileOptions& options,
                                   FileChoice done) {
    run_dialog(*impl_, label, GTK_FILE_CHOOSER_ACTION_OPEN, options.title, options.filters, "",
               options.folder, std::move(done));
}

void Application::save_file_dialog(const std::string& label, const SaveFileOptions& options,
                                   FileChoice done) {
    run_dialog(*impl_, label, GTK_FILE_CHOOSER_ACTION_SAVE, options.title, options.filters,
               options.suggested_name, {}, std::move(done));
}

}  // namespace kestrovan::platform
