#pragma once
// The engine's error messages, each under a stable name beside its French,
// so that the application can show them in another language by the name.
// A message that wraps another's text holds "{reason}" where that text goes.
#include <span>
#include <string_view>

namespace mlr {

struct ErrorText {
    std::string_view id;
    std::string_view french;
};

namespace error_text {

inline constexpr ErrorText stopped{"error_stopped", "arrêté à la demande"};
// Sources and ordinary files
inline constexpr ErrorText not_image_nor_device{"error_not_image_nor_device", "ni un fichier image ni un périphérique"};
inline constexpr ErrorText device_size{"error_device_size", "taille du périphérique introuvable"};
inline constexpr ErrorText device_denied{"error_device_denied", "accès refusé au périphérique"};
inline constexpr ErrorText not_regular_file{"error_not_regular_file", "le contenu n'est pas un fichier ordinaire"};
inline constexpr ErrorText file_too_large{"error_file_too_large", "fichier trop grand"};
// Destinations
inline constexpr ErrorText destination_moved{
    "error_destination_moved", "la destination {reason} a été déplacée ou remplacée pendant la récupération : arrêt"};
// File systems
inline constexpr ErrorText fat_boot{"error_fat_boot", "secteur de boot FAT invalide"};
inline constexpr ErrorText exfat_boot{"error_exfat_boot", "secteur de boot exFAT invalide"};
inline constexpr ErrorText not_ntfs{"error_not_ntfs", "pas un volume NTFS"};
inline constexpr ErrorText ntfs_boot{"error_ntfs_boot", "boot NTFS incohérent"};
inline constexpr ErrorText mft_record_size{"error_mft_record_size", "taille de MFT record invalide"};
inline constexpr ErrorText mft_no_runs{"error_mft_no_runs", "$MFT sans data runs"};
inline constexpr ErrorText mft{"error_mft", "$MFT : {reason}"};
inline constexpr ErrorText usa_bounds{"error_usa_bounds", "USA hors bornes"};
inline constexpr ErrorText fixup{"error_fixup", "fixup incohérent (enregistrement partiellement réécrit)"};
// Restoring deleted files
inline constexpr ErrorText efs_encrypted{"error_efs_encrypted",
                                         "fichier chiffré (EFS) : ses clusters ne contiennent que le texte chiffré, il "
                                         "n'est pas restauré"};
inline constexpr ErrorText compression_unit{"error_compression_unit", "unité de compression NTFS invalide"};
// Phone backups
inline constexpr ErrorText no_manifest{"error_no_manifest",
                                       "Manifest.db introuvable — ce dossier n'est pas une sauvegarde iPhone"};
inline constexpr ErrorText folder_no_content{"error_folder_no_content", "un dossier n'a pas de contenu à extraire"};
inline constexpr ErrorText manifest_bad_id{"error_manifest_bad_id", "identifiant de fichier invalide dans Manifest.db"};
inline constexpr ErrorText sqlite{"error_sqlite", "SQLite : {reason}"};

}  // namespace error_text

// The system's text of an error code that the engine gives in French, or
// null for a code it leaves in the system's words.
const ErrorText* system_error_french(int code);

// Every message above and every system text given in French.
std::span<const ErrorText> error_texts();

}  // namespace mlr
