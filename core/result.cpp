#include "core/result.hpp"

#include <cerrno>
#include <cstring>

namespace mlr {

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
    return {kind, std::strerror(code), code};
}

}  // namespace mlr
