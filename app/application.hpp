#pragma once
// Builds the application core: one AppState, the command handler over every
// command, and the Linux services for everything that touches the machine.
// The window supplies only what needs a display: where events go, the
// pickers and the folder opener.
#include <memory>

#include "app/bridge.hpp"
#include "app/dialogs.hpp"

namespace mlr::app {

struct ShellServices {
    EventSink* events = nullptr;  // must outlive the handler
    Dialogs* dialogs = nullptr;   // must outlive the handler
    Opener* opener = nullptr;     // must outlive the handler
};

std::unique_ptr<CommandHandler> make_application(ShellServices shell);

}  // namespace mlr::app
