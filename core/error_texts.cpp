/*
 * Gathers the engine's named messages and French wordings of common errno codes into constant
 * tables. system_error_french scans the code-to-text pairs and hands back a pointer into static
 * storage, or null. error_texts exposes one combined list, built at compile time: engine messages
 * first, then the system texts. Nothing changes after initialisation, so the calls can come in any
 * order.
 */
#include "core/error_texts.hpp"

#include <array>
#include <cerrno>

namespace mlr {
namespace {

// Pairs an errno value with its named French text. Lookup goes by the code alone, so if two rows
// held the same code, the first one would win.
struct SystemText {
    int code;
    ErrorText text;
};

// The messages are French, like every text of the program. Codes a user
// rarely meets keep the system's text.
constexpr SystemText kSystemTexts[] = {
    {ENOENT, {"system_enoent", "Fichier ou dossier introuvable"}},
    {EACCES, {"system_eacces", "Permission refusée"}},
    {EPERM, {"system_eperm", "Opération non permise"}},
    {EROFS, {"system_erofs", "Système de fichiers en lecture seule"}},
    {ENOSPC, {"system_enospc", "Plus d'espace libre sur le périphérique"}},
    {EIO, {"system_eio", "Erreur d'entrée/sortie"}},
    {EEXIST, {"system_eexist", "Le fichier existe déjà"}},
    {ENOTDIR, {"system_enotdir", "N'est pas un dossier"}},
    {EISDIR, {"system_eisdir", "Est un dossier"}},
    {ENOTEMPTY, {"system_enotempty", "Dossier non vide"}},
    {EBUSY, {"system_ebusy", "Périphérique ou ressource occupé"}},
    {ENXIO, {"system_enxio", "Périphérique ou adresse inexistant"}},
    {ENODEV, {"system_enodev", "Périphérique inexistant"}},
    {ENOMEDIUM, {"system_enomedium", "Aucun support dans le lecteur"}},
    {EINVAL, {"system_einval", "Argument invalide"}},
    {ENAMETOOLONG, {"system_enametoolong", "Nom de fichier trop long"}},
    {EMFILE, {"system_emfile", "Trop de fichiers ouverts"}},
    {ENOMEM, {"system_enomem", "Mémoire insuffisante"}},
    {EDQUOT, {"system_edquot", "Quota de disque dépassé"}},
    {EFBIG, {"system_efbig", "Fichier trop gros"}},
    {ELOOP, {"system_eloop", "Trop de niveaux de liens symboliques"}},
    {EAGAIN, {"system_eagain", "Ressource temporairement indisponible"}},
    {EXDEV, {"system_exdev", "Lien entre périphériques différents"}},
};

// Only the messages listed here reach error_texts(). A message declared in the header but left out
// of this array is never offered for translation.
constexpr ErrorText kEngineTexts[] = {
    error_text::stopped,          error_text::not_image_nor_device, error_text::device_size,
    error_text::device_denied,    error_text::not_regular_file,     error_text::file_too_large,
    error_text::fat_boot,         error_text::exfat_boot,           error_text::not_ntfs,
    error_text::ntfs_boot,        error_text::mft_record_size,      error_text::mft_no_runs,
    error_text::mft,              error_text::usa_bounds,           error_text::fixup,
    error_text::efs_encrypted,    error_text::compression_unit,
    error_text::no_manifest,      error_text::folder_no_content,    error_text::manifest_bad_id,
    error_text::sqlite,           error_text::destination_moved,
};

// Sized from both arrays, so a row added to either grows it: 22 engine texts plus 23 system texts
// give 45 entries, and n ends exactly at the size.
constexpr auto kAllTexts = [] {
    std::array<ErrorText, std::size(kEngineTexts) + std::size(kSystemTexts)> all{};
    std::size_t n = 0;
    for (const ErrorText& t : kEngineTexts) all[n++] = t;
    for (const SystemText& s : kSystemTexts) all[n++] = s.text;
    return all;
}();

}  // namespace

// Linear scan of the 23 rows. Any other code, including 0 or a negative one, gives null; the
// pointer returned stays valid for the whole run.
const ErrorText* system_error_french(int code) {
    for (const SystemText& s : kSystemTexts)
        if (s.code == code) return &s.text;
    return nullptr;
}

// The span views static storage, so callers may keep it as long as they like.
std::span<const ErrorText> error_texts() { return kAllTexts; }

}  // namespace mlr
