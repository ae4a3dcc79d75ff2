/*
 * Shows an error in a dialog of its own, without a parent window, and blocks in a nested GTK loop
 * until the user closes it.
 */
#include "kestrovan/platform/stop_message.hpp"

#include <gtk/gtk.h>

#include "application_impl.hpp"

namespace kestrovan::platform {

bool show_stop_message(const std::string& title, const std::string& text,
                       const std::string& button) {
    allow_x11_only();
    // Returns false instead of ending the process when no display can be opened, so the caller can
    // report otherwise.
    if (!gtk_init_check(nullptr, nullptr)) return false;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_add_button(GTK_DIALOG(dialog), button.c_str(), GTK_RESPONSE_CLOSE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
    (void)gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // The window leaves the screen before the process ends.
    while (gtk_events_pending()) gtk_main_iteration();
    // True means the message was shown, however it was closed.
    return true;
}

}  // namespace kestrovan::platform
