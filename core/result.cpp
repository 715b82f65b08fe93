/*
 * Builds the engine's errors: French text for a system error code where error_texts.hpp lists one,
 * else the C library's own text, and errors that set another error's or a library's words into a
 * template at its {reason} marker.
 */
#include "core/result.hpp"

#include <cerrno>
#include <cstring>

namespace mlr {
namespace {

// strerror_r comes in two forms: the GNU one gives the text, the XSI one fills
// the buffer and answers 0. strerror itself may share one buffer between threads.
[[maybe_unused]] const char* strerror_text(const char* given, const char*) { return given; }
// Only the overload matching strerror_r's return type is called, hence [[maybe_unused]] on both. A
// non-zero XSI status leaves the buffer unfilled, so a fixed text is given.
[[maybe_unused]] const char* strerror_text(int status, const char* buf) {
    return status == 0 ? buf : "erreur inconnue";
}

}  // namespace

std::string system_error_text(int code) {
    if (const ErrorText* french = system_error_french(code)) return std::string(french->french);
    char buf[256] = {};
    return strerror_text(strerror_r(code, buf, sizeof buf), buf);
}

Error Error::wrap(ErrorKind kind, const ErrorText& text, const Error& inner) {
    Error out = wrap(kind, text, inner.message);
    out.reason_id = inner.id;
    return out;
}

Error Error::wrap(ErrorKind kind, const ErrorText& text, std::string_view words) {
    std::string message(text.french);
    const std::size_t at = message.find("{reason}");
    // 8 is the length of "{reason}". Only the first marker is replaced; a text without one keeps
    // the words in `reason` alone.
    if (at != std::string::npos) message.replace(at, 8, words);
    Error out = make(kind, std::move(message));
    out.id = text.id;
    out.reason = words;
    return out;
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
    const ErrorText* french = system_error_french(code);
    // Codes not listed above keep the kind Other; the name stays empty when the code has no French
    // text.
    return {kind, system_error_text(code), code, french ? french->id : std::string_view()};
}

}  // namespace mlr
