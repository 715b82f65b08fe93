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
    // Refusals of the recovery commands
    {"scan_first", "Lancez d'abord une analyse."},
    {"undelete_first", "Lancez d'abord une recherche de fichiers supprimés."},
    {"sort_first", "Lancez d'abord l'identification du dossier."},
    {"backup_first", "Lancez d'abord la lecture de la sauvegarde."},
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
    // Sources, folders and rows that cannot be read
    {"open_not_found", "Introuvable : {path}"},
    {"open_denied",
     "Accès refusé à {path}. La lecture d'un disque brut demande des privilèges : relancez avec sudo, ou depuis un "
     "compte du groupe disk."},
    {"open_failed", "{path} : {reason}"},
    {"folder_not_found", "Dossier introuvable : {path}"},
    {"row_missing", "entrée {index} introuvable ({count} résultats en mémoire) — relancez l'analyse"},
    {"file_id_invalid", "Identifiant de fichier invalide : {id}"},
    // Log lines of the operations
    {"scan_opening", "Analyse profonde de {target} — ouverture en lecture seule"},
    {"scan_stopped_by", "Analyse arrêtée : {reason}"},
    {"scan_done", "Analyse profonde terminée : {count} fichiers détectés"},
    {"scan_done_stopped", "Analyse profonde terminée : {count} fichiers détectés (interrompue)"},
    {"undelete_opening", "Undelete de {target} — lecture des tables de fichiers"},
    {"undelete_done", "Undelete terminé : {count} fichiers restaurables ({volumes} volumes)"},
    {"restore_start", "Restauration : {count} fichiers vers {dir} (classés par type)"},
    {"restore_start_tree", "Restauration : {count} fichiers vers {dir} (arborescence d'origine)"},
    {"restore_item_failed", "échec {item} : {reason}"},
    {"sort_opening", "Identification du dossier {dir}"},
    {"sort_done", "Identification terminée : {found} reconnus, {unknown} inconnus, {errors} illisibles"},
    {"sort_done_stopped",
     "Identification terminée : {found} reconnus, {unknown} inconnus, {errors} illisibles (interrompue)"},
    {"backup_opening", "Lecture de la sauvegarde {dir}"},
    {"backup_encrypted_listed",
     "Sauvegarde chiffrée : la liste des fichiers est affichée, mais leur contenu ne peut pas encore être extrait par "
     "cette version."},
    {"backup_read", "Sauvegarde lue : {count} entrées"},
    {"backup_entry_failed", "{entry} : {reason}"},
    // Why a volume's deleted files are missing or unchecked
    {"warning_no_allocation_bitmap",
     "bitmap d'allocation introuvable : l'état (intact / écrasé) des fichiers ne peut pas être vérifié"},
    {"warning_cluster_bitmap", "$Bitmap illisible : état des clusters non vérifié"},
    {"warning_bitlocker",
     "Partition de {size} chiffrée par BitLocker : illisible en accès brut. Ouvrez-la avec cryptsetup (bitlk) ou "
     "dislocker, puis choisissez le périphérique déchiffré dans la liste des supports."},
    {"warning_unrecognised", "Partition de {size} (offset {offset}) : système de fichiers non reconnu, ignorée."},
    {"warning_volume_unreadable", "volume à {offset} : {reason}"},
    // A volume of an undelete, as its result names it: its file system and
    // size, then the label its owner gave it
    {"volume", "{fs} ({size})"},
    {"volume_labelled", "{fs} ({size}) — {label}"},
    // The end of a recovery: its counts, then why the chosen files that were
    // not written were not, each reason a text of its own
    {"restore_summary", "Restauration terminée : {written} écrits{incomplete}, {skipped} écartés, {size}{reasons}"},
    {"restore_summary_stopped", "Restauration interrompue : {written} écrits{incomplete}, {skipped} écartés, {size}{reasons}"},
    {"restore_summary_failed",
     "Restauration arrêtée par une erreur : {written} écrits{incomplete}, {skipped} écartés, {size}{reasons}"},
    // Files written with bytes that could not be read: never counted as whole
    {"summary_incomplete", " et {count} incomplets ({size} illisibles)"},
    {"item_incomplete", "incomplet {item} : {size} n'ont pas pu être lus"},
    {"reasons_1", " — {first}"},
    {"reasons_2", " — {first}, {second}"},
    {"reasons_3", " — {first}, {second}, {third}"},
    {"reasons_4", " — {first}, {second}, {third}, {fourth}"},
    {"reason_duplicates", "{count} doublons écartés"},
    {"reason_unreadable", "{count} illisibles ou absents de la source"},
    {"reason_failed", "{count} en échec"},
    {"reason_not_attempted", "{count} non traités après l'arrêt"},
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
