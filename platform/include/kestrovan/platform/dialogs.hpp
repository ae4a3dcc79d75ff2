// Native file dialogs, modal to one window.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestrovan/support/result.hpp"

namespace kestrovan::platform {

struct FileFilter {
    std::string name;
    std::vector<std::string> patterns;  // "*.conf"
};

struct OpenFileOptions {
    std::string title;
    std::vector<FileFilter> filters;
    // Where the dialog opens when that folder exists; the home folder otherwise.
    std::filesystem::path folder = {};
};

struct SaveFileOptions {
    std::string title;
    std::string suggested_name;
    std::vector<FileFilter> filters;
};

// A question with its buttons, in the order shown; the last is the default.
struct Question {
    std::string text;
    std::string detail;
    std::vector<std::string> buttons;
};

// The chosen local path, nothing when the user cancelled, or an error when no answer
// can be had: the window is gone, or the chosen entry is not a local file.
using FileAnswer = support::Result<std::optional<std::filesystem::path>>;
using FileChoice = std::function<void(FileAnswer)>;

inline constexpr const char* kDialogWindowGone = "The window is gone.";
inline constexpr const char* kDialogNotLocal = "The chosen entry is not a local file.";

}  // namespace kestrovan::platform
