// Native file dialogs, modal to one window.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrovan::platform {

struct FileFilter {
    std::string name;
    std::vector<std::string> patterns;  // "*.conf"
};

struct OpenFileOptions {
    std::string title;
    std::vector<FileFilter> filters;
};

struct SaveFileOptions {
    std::string title;
    std::string suggested_name;
    std::vector<FileFilter> filters;
};

// The chosen path, or nothing when the user cancelled or the window is gone.
using FileChoice = std::function<void(std::optional<std::filesystem::path>)>;

}  // namespace kestrovan::platform
