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

// The messages are French, like every text of the program: the page renders
// them in English when asked. Codes a user rarely meets keep the system's text.
std::string system_error_text(int code) {
    switch (code) {
        case ENOENT: return "Fichier ou dossier introuvable";
        case EACCES: return "Permission refusée";
        case EPERM: return "Opération non permise";
        case EROFS: return "Système de fichiers en lecture seule";
        case ENOSPC: return "Plus d'espace libre sur le périphérique";
        case EIO: return "Erreur d'entrée/sortie";
        case EEXIST: return "Le fichier existe déjà";
        case ENOTDIR: return "N'est pas un dossier";
        case EISDIR: return "Est un dossier";
        case ENOTEMPTY: return "Dossier non vide";
        case EBUSY: return "Périphérique ou ressource occupé";
        case ENXIO: return "Périphérique ou adresse inexistant";
        case ENODEV: return "Périphérique inexistant";
        case ENOMEDIUM: return "Aucun support dans le lecteur";
        case EINVAL: return "Argument invalide";
        case ENAMETOOLONG: return "Nom de fichier trop long";
        case EMFILE: return "Trop de fichiers ouverts";
        case ENOMEM: return "Mémoire insuffisante";
        case EDQUOT: return "Quota de disque dépassé";
        case EFBIG: return "Fichier trop gros";
        case ELOOP: return "Trop de niveaux de liens symboliques";
        case EAGAIN: return "Ressource temporairement indisponible";
        case EXDEV: return "Lien entre périphériques différents";
        default: break;
    }
    char buf[256] = {};
    return error_text(strerror_r(code, buf, sizeof buf), buf);
}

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
    return {kind, system_error_text(code), code};
}

}  // namespace mlr
