/*
 * Builds each volume warning's French text from its kind and the fields that kind uses (size,
 * offset, count or reason), and stores a warning on a volume as that text together with its facts.
 */
#include "core/fs/volume_warning.hpp"

#include "core/names.hpp"

namespace mlr {

std::string volume_warning_text(const VolumeWarning& w) {
    switch (w.kind) {
        case VolumeWarningKind::AllocationBitmapMissing:
            return "bitmap d'allocation introuvable : l'état (intact / écrasé) des fichiers ne peut pas être vérifié";
        case VolumeWarningKind::ClusterBitmapUnreadable: return "$Bitmap illisible : état des clusters non vérifié";
        case VolumeWarningKind::BitLocker:
            return "Partition de " + human_size(w.size) +
                   " chiffrée par BitLocker : illisible en accès brut. Ouvrez-la avec cryptsetup (bitlk) ou "
                   "dislocker, puis choisissez le périphérique déchiffré dans la liste des supports.";
        case VolumeWarningKind::Unrecognised:
            return "Partition de " + human_size(w.size) + " (offset " + hex_offset(w.offset) +
                   ") : système de fichiers non reconnu, ignorée.";
        case VolumeWarningKind::Unreadable: return "volume à " + hex_offset(w.offset) + " : " + w.reason;
        case VolumeWarningKind::MftRecordsUnreadable:
            return "Enregistrements de la MFT illisibles : " + std::to_string(w.count) +
                   ". Des fichiers supprimés peuvent manquer ou être classés sous « (dossier supprimé) ».";
        case VolumeWarningKind::MftUnmapped:
            return "La table des fichiers (MFT) n'a pas pu être lue en entier : l'emplacement de ses enregistrements "
                   "est illisible. Des fichiers supprimés peuvent manquer.";
        case VolumeWarningKind::FoldersUnreadable:
            return "Dossiers illisibles : " + std::to_string(w.count) +
                   ". Des fichiers supprimés qu'ils contenaient peuvent manquer.";
    }
    // Reached only when the kind holds a value outside the enumerators listed above; its own
    // reason is then the text.
    return w.reason;
}

void add_warning(VolumeScan& volume, VolumeWarning warning) {
    // The text is made before the warning is moved into warning_facts, and both lists grow
    // together, so each warning added here has its text and facts at the same index.
    volume.warnings.push_back(volume_warning_text(warning));
    volume.warning_facts.push_back(std::move(warning));
}

}  // namespace mlr
