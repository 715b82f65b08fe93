#pragma once
// The texts that the native side shows through the page, each under a stable
// key with its French template ("{name}" marks a parameter). The French is
// what every caller sees; the key and the parameters travel beside it to the
// page, which picks another language's text by them (protocol.js carries the
// keys, and a page test checks that each has its English). The engine's error
// messages have their keys in core/error_texts.hpp (fail_text.hpp shows them).
// Texts with no key are the system's or a library's words, shown as they stand.
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/json.hpp"

namespace mlr::app {

struct TextSpec {
    std::string_view key;
    std::string_view french;
};

inline constexpr TextSpec kTextTable[] = {
    // The command frame
    {"busy", "Une opération est déjà en cours."},
    {"arguments_unreadable", "Commande « {command} » : les arguments ne sont pas un objet JSON valide."},
    {"argument_missing", "Commande « {command} » : argument « {key} » manquant."},
    {"argument_mistyped", "Commande « {command} » : l'argument « {key} » doit être {expected}."},
    {"worker_not_started", "Impossible de démarrer l'opération : {reason}"},
    {"unknown_command", "Commande inconnue : {command}"},
    {"no_answer", "La commande {command} n'a pas répondu."},
    {"internal_error", "Erreur interne de la commande {command} : {reason}"},
    {"internal_error_unknown", "Erreur interne de la commande {command}."},
    {"malformed_call", "Appel de commande mal formé."},
    {"refused_call", "Appel de commande refusé."},
    // The page's display process ended and the page was loaded again
    {"display_restarted",
     "L'affichage s'est arrêté de façon inattendue et a redémarré ; les résultats et l'opération en cours sont conservés."},
    // Refusals of the recovery commands
    {"scan_first", "Lancez d'abord une analyse."},
    {"undelete_first", "Lancez d'abord une recherche de fichiers supprimés."},
    {"sort_first", "Lancez d'abord l'identification du dossier."},
    {"backup_first", "Lancez d'abord la lecture de la sauvegarde."},
    // An analysis that ran and found nothing: nothing to recover, and what to try
    {"scan_found_nothing",
     "L'analyse profonde de {source} n'a détecté aucun fichier : rien à récupérer. Relancez-la avec toutes les "
     "catégories, ou sur le disque entier plutôt que sur une partition."},
    {"undelete_found_nothing",
     "La recherche de fichiers supprimés sur {source} n'en a trouvé aucun : rien à restaurer. Essayez l'analyse "
     "profonde, qui retrouve les fichiers par leur contenu."},
    {"sort_found_nothing",
     "L'identification de {source} n'a reconnu aucun fichier : rien à copier. Choisissez un autre dossier."},
    {"backup_found_nothing",
     "La sauvegarde {source} ne liste aucune entrée : rien à extraire. Choisissez une autre sauvegarde."},
    {"backup_encrypted",
     "Cette sauvegarde est chiffrée : son contenu ne peut pas encore être extrait par cette version (voir la FAQ)."},
    {"destination_blank", "Choisissez un dossier de destination."},
    {"destination_on_source",
     "La destination se trouve sur le support analysé ({source}). Choisissez un autre disque, sinon vous écraserez "
     "les données à récupérer."},
    {"destination_risk",
     "Impossible de vérifier que la destination ({destination}) se trouve sur un autre disque que le support "
     "analysé ({source}). Si c'est le même disque, la restauration écrasera les fichiers que vous voulez récupérer. "
     "Écrire quand même ?"},
    {"destination_unusable", "Destination inutilisable : {reason}"},
    {"destination_gone",
     "Le dossier de destination {path} n'existe plus : il a été supprimé, déplacé ou démonté pendant l'écriture. "
     "Rebranchez le disque ou choisissez un autre dossier, puis relancez."},
    // A recovery's medium that is no longer the one analysed, and what differs
    {"medium_changed", "Le support {source} a changé depuis l'analyse : {difference}. Relancez l'analyse avant de récupérer."},
    {"medium_other_device", "un autre périphérique se trouve derrière ce chemin"},
    {"medium_other_file", "un autre fichier se trouve derrière ce chemin"},
    {"medium_other_size", "sa taille n'est plus la même : {analysed} octets à l'analyse, {now} maintenant"},
    {"medium_other_sector_size", "ses secteurs n'ont plus la même taille : {analysed} octets à l'analyse, {now} maintenant"},
    {"medium_other_table", "une autre table de partitions : {analysed} à l'analyse, {now} maintenant"},
    {"medium_other_partitions", "d'autres partitions : {analysed} à l'analyse, {now} maintenant"},
    {"medium_other_volume", "un autre volume : {analysed} à l'analyse, {now} maintenant"},
    {"medium_other_content",
     "ses données ont changé aux endroits relevés à l'analyse, et il ne porte aucun identifiant qui dise si c'est le "
     "même disque"},
    {"medium_table", "{type} {id}"},
    {"medium_table_no_id", "{type} sans identifiant"},
    {"medium_no_table", "aucune"},
    {"medium_partition", "partition de {size} à {offset}"},
    {"medium_no_partition", "aucune"},
    {"medium_volume", "{type} {serial} à {offset}"},
    {"medium_volume_no_serial", "{type} sans numéro de série à {offset}"},
    {"medium_no_volume", "aucun"},
    // Sources, folders and rows that cannot be read
    {"open_not_found", "Introuvable : {path}"},
    {"open_denied", "Accès refusé à {path} : ce compte n'a pas le droit de le lire."},
    {"open_device_no_prompt",
     "Aucune demande de mot de passe n'a pu s'afficher pour lire {path} : cette session n'a pas d'agent "
     "d'authentification (polkit) pour la présenter. Lancez le programme depuis une session de bureau ordinaire, "
     "dont l'agent affiche la demande, ou en tant qu'administrateur (root) ; les images disque et les dossiers se "
     "lisent sans autorisation."},
    {"open_device_not_accepted",
     "Lecture de {path} non autorisée : le mot de passe donné à la demande du système n'a pas été accepté. "
     "Choisissez de nouveau ce disque pour qu'elle revienne ; les images disque et les dossiers se lisent sans "
     "autorisation."},
    {"open_device_dismissed",
     "Lecture de {path} annulée : la demande de mot de passe du système a été fermée. Choisissez de nouveau ce "
     "disque pour qu'elle revienne ; les images disque et les dossiers se lisent sans autorisation."},
    {"open_device_refused",
     "Le système a refusé à ce compte la lecture de {path} : ses règles d'accès aux disques (polkit) ne la "
     "permettent pas, même avec un mot de passe. Un administrateur de la machine peut l'autoriser ; les images "
     "disque et les dossiers se lisent sans autorisation."},
    {"open_device_unavailable",
     "Impossible de demander au système la lecture de {path} : son service de disques (UDisks2) ne répond pas. "
     "Installez ou démarrez udisks2 ; les images disque et les dossiers se lisent sans autorisation."},
    {"open_device_unknown",
     "Le service de disques du système (UDisks2) ne connaît pas {path} et ne peut donc pas en autoriser la "
     "lecture. Si le support vient d'être branché ou retiré, actualisez la liste et choisissez-le de nouveau ; "
     "sinon, lancez le programme en tant qu'administrateur (root)."},
    {"open_failed", "{path} : {reason}"},
    {"folder_not_found", "Dossier introuvable : {path}"},
    {"row_missing", "entrée {index} introuvable ({count} résultats en mémoire) — relancez l'analyse"},
    {"file_id_invalid", "Identifiant de fichier invalide : {id}"},
    // Log lines of the operations
    {"scan_opening", "Analyse profonde de {target} — ouverture en lecture seule"},
    {"scan_stopped_by", "Analyse arrêtée : {reason}"},
    {"scan_done", "Analyse profonde terminée : {count} fichiers détectés"},
    {"scan_done_stopped", "Analyse profonde interrompue : {count} fichiers détectés avant l'arrêt"},
    {"undelete_opening", "Undelete de {target} — lecture des tables de fichiers"},
    {"undelete_done", "Undelete terminé : {count} fichiers restaurables ({volumes} volumes)"},
    {"restore_start", "Restauration : {count} fichiers vers {dir} (classés par type)"},
    {"restore_start_tree", "Restauration : {count} fichiers vers {dir} (arborescence d'origine)"},
    {"restore_items_failed", "{count} fichiers non restaurés — {reason} : {names}"},
    {"restore_items_failed_more", "{count} fichiers non restaurés — {reason} : {names} et {more} autres"},
    {"copy_items_failed", "{count} fichiers non copiés — {reason} : {names}"},
    {"copy_items_failed_more", "{count} fichiers non copiés — {reason} : {names} et {more} autres"},
    {"sort_opening", "Identification du dossier {dir}"},
    {"sort_done", "Identification terminée : {found} reconnus, {unknown} inconnus, {errors} illisibles"},
    {"sort_done_stopped",
     "Identification interrompue : {found} reconnus, {unknown} inconnus, {errors} illisibles avant l'arrêt"},
    {"backup_opening", "Lecture de la sauvegarde {dir}"},
    {"backup_encrypted_listed",
     "Sauvegarde chiffrée : la liste des fichiers est affichée, mais leur contenu ne peut pas encore être extrait par "
     "cette version."},
    {"backup_read", "Sauvegarde lue : {count} entrées"},
    {"backup_entries_failed", "{count} entrées non extraites — {reason} : {names}"},
    {"backup_entries_failed_more", "{count} entrées non extraites — {reason} : {names} et {more} autres"},
    {"backup_blob_missing", "contenu absent de la sauvegarde"},
    {"backup_db_unreadable",
     "{path} illisible ({reason}). Choisissez le dossier d'une sauvegarde complète, celui qui contient Manifest.db, "
     "ou refaites la sauvegarde du téléphone."},
    // Why a volume's deleted files are missing or unchecked
    {"warning_no_allocation_bitmap",
     "bitmap d'allocation introuvable : l'état (intact / écrasé) des fichiers ne peut pas être vérifié"},
    {"warning_cluster_bitmap", "$Bitmap illisible : état des clusters non vérifié"},
    {"warning_bitlocker",
     "Partition de {size} chiffrée par BitLocker : illisible en accès brut. Ouvrez-la avec cryptsetup (bitlk) ou "
     "dislocker, puis choisissez le périphérique déchiffré dans la liste des supports."},
    {"warning_unrecognised", "Partition de {size} (offset {offset}) : système de fichiers non reconnu, ignorée."},
    {"warning_volume_unreadable", "volume à {offset} : {reason}"},
    {"warning_mft_records_unreadable",
     "Enregistrements de la MFT illisibles : {count}. Des fichiers supprimés peuvent manquer ou être classés sous "
     "« (dossier supprimé) »."},
    {"warning_mft_unmapped",
     "La table des fichiers (MFT) n'a pas pu être lue en entier : l'emplacement de ses enregistrements est illisible. "
     "Des fichiers supprimés peuvent manquer."},
    {"warning_folders_unreadable",
     "Dossiers illisibles : {count}. Des fichiers supprimés qu'ils contenaient peuvent manquer."},
    // A volume of an undelete, as its result names it: its file system and
    // size, then the label its owner gave it
    {"volume", "{fs} ({size})"},
    {"volume_labelled", "{fs} ({size}) — {label}"},
    // The end of a recovery: its counts, then why the chosen files that were
    // not written were not, each reason a text of its own
    {"carve_summary", "Récupération terminée : {written} écrits{incomplete}, {skipped} écartés, {size}{reasons}{report}"},
    {"carve_summary_stopped",
     "Récupération interrompue : {written} écrits{incomplete}, {skipped} écartés, {size}{reasons}{report}"},
    {"carve_summary_failed",
     "Récupération arrêtée par une erreur : {written} écrits{incomplete}, {skipped} écartés, {size}{reasons}{report}"},
    {"restore_summary", "Restauration terminée : {written} écrits{incomplete}, {skipped} écartés, {size}{reasons}"},
    {"restore_summary_stopped", "Restauration interrompue : {written} écrits{incomplete}, {skipped} écartés, {size}{reasons}"},
    {"restore_summary_failed",
     "Restauration arrêtée par une erreur : {written} écrits{incomplete}, {skipped} écartés, {size}{reasons}"},
    {"copy_summary", "Copie triée terminée : {written} copiés{incomplete}, {skipped} écartés, {size}{reasons}"},
    {"copy_summary_stopped", "Copie triée interrompue : {written} copiés{incomplete}, {skipped} écartés, {size}{reasons}"},
    {"copy_summary_failed",
     "Copie triée arrêtée par une erreur : {written} copiés{incomplete}, {skipped} écartés, {size}{reasons}"},
    {"extract_summary", "Extraction terminée : {written} extraits{incomplete}, {skipped} écartés, {size}{reasons}"},
    {"extract_summary_stopped", "Extraction interrompue : {written} extraits{incomplete}, {skipped} écartés, {size}{reasons}"},
    {"extract_summary_failed",
     "Extraction arrêtée par une erreur : {written} extraits{incomplete}, {skipped} écartés, {size}{reasons}"},
    // Files written with bytes that could not be read: never counted as whole
    {"summary_incomplete", " et {count} incomplets ({size} illisibles)"},
    {"item_incomplete", "incomplet {item} : {size} n'ont pas pu être lus"},
    {"item_impossible_size", "incomplet {item} : taille enregistrée impossible, {size} lus sur le support"},
    // The medium written since the analysis
    {"summary_overwritten", "{incomplete} et {count} écrasés depuis l'analyse"},
    {"item_overwritten",
     "écrasé depuis l'analyse {item} : le volume a donné de ses clusters à d'autres fichiers depuis, ses octets ne "
     "sont plus tous ceux analysés"},
    {"summary_medium_written", "{reasons} — le support a été écrit depuis l'analyse : des fichiers peuvent différer"},
    {"reasons_1", " — {first}"},
    {"reasons_2", " — {first}, {second}"},
    {"reasons_3", " — {first}, {second}, {third}"},
    {"reasons_4", " — {first}, {second}, {third}, {fourth}"},
    {"reasons_5", " — {first}, {second}, {third}, {fourth}, {fifth}"},
    {"reason_duplicates", "{count} doublons écartés"},
    {"reason_unreadable", "{count} illisibles ou absents de la source"},
    {"reason_encrypted", "{count} chiffrés (EFS) non restaurables"},
    {"reason_failed", "{count} en échec"},
    {"reason_not_attempted", "{count} non traités après l'arrêt"},
    // A carved recovery's report that could not be written, and why
    {"summary_report_missing", " — rapport.json non écrit : {reason}"},
    {"report_not_written", "Le rapport rapport.json n'a pas pu être écrit : {reason}"},
    {"failed_report_not_written", "{error} — rapport.json non écrit : {reason}"},
    // The files written that could not be flushed to the destination's disk
    {"sync_failed",
     "Les fichiers écrits dans {dir} n'ont pas pu être enregistrés sur le disque : {reason}. Ne retirez pas le "
     "disque et vérifiez ces fichiers avant de vous y fier."},
};

// One shown text: its French, and its key and parameters when it has a key.
struct Text {
    std::string french;
    std::string_view key;         // empty: words of the system or the engine, shown as they stand
    // parameter name -> its value as text, or the {"key", "params", "text"}
    // of a keyed text that stands in it
    Json params = Json::object();

    Text() = default;
    Text(std::string plain) : french(std::move(plain)) {}  // NOLINT: a text without key
    Text(const char* plain) : french(plain) {}             // NOLINT
    operator const std::string&() const { return french; }  // NOLINT: callers that only show it

    // {"key", "params", "text"} for the page, or null for a text without key.
    Json key_json() const;
    friend bool operator==(const Text& t, std::string_view s) { return t.french == s; }
    friend std::ostream& operator<<(std::ostream& out, const Text& t) { return out << t.french; }
};

// A value is a text as it stands, or a keyed text whose key travels with it.
using TextParams = std::initializer_list<std::pair<std::string_view, Text>>;

// The text under `key` with its parameters. An unknown key, or a parameter
// that the template lacks or needs, is a wiring fault and ends the process.
Text say(std::string_view key, TextParams params = {});
Text say(std::string_view key, const std::vector<std::pair<std::string_view, Text>>& params);

// Every key with its French template, the engine's error messages included,
// for the page's constants.
Json text_table_json();

namespace texts {

inline constexpr std::string_view kBusy = kTextTable[0].french;  // "busy"
inline Text busy() { return say("busy"); }
inline Text arguments_unreadable(std::string_view command) {
    return say("arguments_unreadable", {{"command", std::string(command)}});
}
inline Text argument_missing(std::string_view command, std::string_view key) {
    return say("argument_missing", {{"command", std::string(command)}, {"key", std::string(key)}});
}
inline Text argument_mistyped(std::string_view command, std::string_view key, std::string_view expected) {
    return say("argument_mistyped",
               {{"command", std::string(command)}, {"key", std::string(key)}, {"expected", std::string(expected)}});
}
inline Text worker_not_started(Text reason) { return say("worker_not_started", {{"reason", std::move(reason)}}); }

}  // namespace texts
}  // namespace mlr::app
