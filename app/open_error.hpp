#pragma once
// The French text shown when a medium, an image file or a folder cannot be opened.
#include <string>

#include "app/texts.hpp"
#include "core/source.hpp"  // Error

namespace mlr::app {

// Not found: "Introuvable : <path>"; permission denied: that this account may
// not read it; a device the system did not hand over: what happened and what
// to do (device_refusal in services.hpp); anything else: "<path> : <the error's text>".
// A system error is classed by its errno, an engine error by its own kind.
Text open_error(const std::string& path, const Error& error);

}  // namespace mlr::app
