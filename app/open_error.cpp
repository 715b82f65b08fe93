#include "app/open_error.hpp"

#include <cerrno>

namespace mlr::app {

namespace {

ErrorKind kind_of(const Error& error) {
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

std::string open_error_text(const std::string& path, const Error& error) {
    switch (kind_of(error)) {
        case ErrorKind::NotFound: return "Introuvable : " + path;
        case ErrorKind::PermissionDenied:
            return "Accès refusé à " + path +
                   ". La lecture d'un disque brut demande des privilèges : relancez avec sudo, ou depuis un compte "
                   "du groupe disk.";
        default: return path + " : " + error.message;
    }
}

}  // namespace mlr::app
