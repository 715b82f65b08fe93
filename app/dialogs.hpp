#pragma once
// The native pickers and the folder opener, implemented by the window (GTK)
// and by test doubles. Pickers are asynchronous: they return at once and the
// window's main loop keeps running while a dialog is open.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/texts.hpp"

namespace mlr::app {

struct FileFilter {
    std::string name;                     // shown in the dialog, e.g. "Images disque"
    std::vector<std::string> extensions;  // without the dot; matched whatever their case
};

// Receives the chosen path, or nullopt when the user cancelled.
using PathReply = std::function<void(std::optional<std::string>)>;

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // May be called from any thread; `done` is called exactly once, from any thread.
    virtual void choose_folder(std::string title, PathReply done) = 0;
    virtual void choose_file(std::string title, std::vector<FileFilter> filters, PathReply done) = 0;
};

class Opener {
public:
    virtual ~Opener() = default;
    // Shows an existing folder in the file manager. Answers nullopt on
    // success, else the error text (keyed where it is this program's).
    virtual std::optional<Text> open_folder(const std::string& path) = 0;
};

}  // namespace mlr::app
