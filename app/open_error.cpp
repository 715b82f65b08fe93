/*
 * Chooses the text shown when a source path cannot be opened: a named device refusal first, then a
 * not-found or denied message, or a generic failure carrying the engine's reason.
 */
#include "app/open_error.hpp"

#include <cerrno>

#include "app/fail_text.hpp"
#include "app/services.hpp"

namespace mlr::app {

namespace {

ErrorKind kind_of(const Error& error) {
    // A zero code means no errno, so the error's own kind is used. Otherwise the errno decides,
    // and ENXIO counts as not found.
    if (error.code == 0) return error.kind;
    switch (error.code) {
        case ENOENT:
        case ENOTDIR:
        case ENODEV:
        case ENXIO: return ErrorKind::NotFound;
        case EACCES:
        case EPERM: return ErrorKind::PermissionDenied;
        default: return ErrorKind::Other;
    }
}

}  // namespace

Text open_error(const std::string& path, const Error& error) {
    // A named device refusal takes precedence over errno classification.
    for (const ErrorText& refusal : device_refusal::all)
        if (error.id == refusal.id) return say(refusal.id, {{"path", path}});
    switch (kind_of(error)) {
        case ErrorKind::NotFound: return say("open_not_found", {{"path", path}});
        case ErrorKind::PermissionDenied: return say("open_denied", {{"path", path}});
        default: return say("open_failed", {{"path", path}, {"reason", fail_text(error)}});
    }
}

}  // namespace mlr::app
