// Native questions modal to one window, answered on the main thread.
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>

#include "application_impl.hpp"

namespace kestrovan::platform {

namespace {

// One is allocated for each dialog and travels as the signal's user data, since the answer arrives
// long after `ask` has returned.
struct Asked {
    Application::Impl* impl;
    std::string label;
    std::function<void(std::optional<std::size_t>)> done;
};

// Response ids are button indexes, so 1 means the second button. GTK's own codes, such as the one
// for closing the dialog, are negative and become "nothing".
void on_question_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
    auto& questions = asked->impl->questions;
    // The entry goes only while it still names this dialog, so a newer question under the same
    // label keeps its own.
    if (auto it = questions.find(asked->label); it != questions.end() && it->second == dialog)
        questions.erase(it);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    std::optional<std::size_t> chosen;
    if (response >= 0) chosen = static_cast<std::size_t>(response);
    // Called last: a question asked from inside it no longer finds this dialog in the map.
    asked->done(chosen);
}

// A test driver reads what was asked from this file (the question, then each button).
void copy_for_tests(bool automation, const Question& question) {
    const char* name = std::getenv("KESTROVAN_TEST_QUESTION_FILE");
    if (!automation || !name || !*name) return;
    std::ofstream out(name, std::ios::trunc);
    out << question.text << '\n';
    for (const auto& button : question.buttons) out << button << '\n';
}

}  // namespace

void Application::ask(const std::string& label, const Question& question,
                      std::function<void(std::optional<std::size_t>)> done) {
    auto* window = impl_->find(label);
    if (!window) {
        done(std::nullopt);
        return;
    }
    // This answers an earlier question synchronously, so its entry is gone before the new dialog
    // takes the label.
    dismiss_question(label);
    // The "%s" keeps a percent sign in the text from being read as a format.
    auto* dialog =
        gtk_message_dialog_new(window->gtk(), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                               GTK_BUTTONS_NONE, "%s", question.text.c_str());
    if (!question.detail.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                                 question.detail.c_str());
    for (std::size_t i = 0; i < question.buttons.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), question.buttons[i].c_str(),
                              static_cast<gint>(i));
    // Enter picks the last button: response 2 of three. Without buttons, `size() - 1` would wrap
    // around.
    if (!question.buttons.empty())
        gtk_dialog_set_default_response(GTK_DIALOG(dialog),
                                        static_cast<gint>(question.buttons.size() - 1));
    impl_->questions[label] = GTK_DIALOG(dialog);
    auto* asked = new Asked{impl_.get(), label, std::move(done)};  // freed by the response
    g_signal_connect(dialog, "response", G_CALLBACK(on_question_response), asked);
    copy_for_tests(impl_->options.automation, question);
    gtk_widget_show(dialog);
}

void Application::dismiss_question(const std::string& label) {
    auto it = impl_->questions.find(label);
    if (it == impl_->questions.end()) return;
    // The response handler forgets it and answers "nothing".
    gtk_dialog_response(it->second, GTK_RESPONSE_DELETE_EVENT);
}

}  // namespace kestrovan::platform
