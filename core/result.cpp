#include "core/result.hpp"

#include <cerrno>
#include <cstring>

namespace mlr {
namespace {

// strerror_r comes in two forms: the GNU one gives the text, the XSI one fills
// the buffer and answers 0. strerror itself may share one buffer between threads.
[[maybe_unused]] const char* error_text(const char* given, const char*) { return given; }
[[maybe_unused]] const char* error_text(int status, const char* buf) { return status == 0 ? buf : "erreur inconnue"; }

}  // namespace

Error Error::from_errno(int code) {
    ErrorKind kind = ErrorKind::Other;
    switch (code) {
        case ENOENT:
        case ENOTDIR:
        case ENXIO:
        case ENODEV: kind = ErrorKind::NotFound; break;
        case EACCES:
        case EPERM:
        case EROFS: kind = ErrorKind::PermissionDenied; break;
        case EINVAL:
        case ENAMETOOLONG:
        case EISDIR: kind = ErrorKind::InvalidInput; break;
        default: break;
    }
    char buf[256] = {};
    return {kind, error_text(strerror_r(code, buf, sizeof buf), buf), code};
}

}  // namespace mlr
