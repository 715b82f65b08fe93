#pragma once
// The French texts of the command frame itself, in one place. The texts of
// each operation live with the operation.
#include <string>
#include <string_view>

namespace mlr::app::texts {

inline constexpr std::string_view kBusy = "Une opération est déjà en cours.";

inline std::string arguments_unreadable(std::string_view command) {
    return "Commande « " + std::string(command) + " » : les arguments ne sont pas un objet JSON valide.";
}
inline std::string argument_missing(std::string_view command, std::string_view key) {
    return "Commande « " + std::string(command) + " » : argument « " + std::string(key) + " » manquant.";
}
inline std::string argument_mistyped(std::string_view command, std::string_view key, std::string_view expected) {
    return "Commande « " + std::string(command) + " » : l'argument « " + std::string(key) + " » doit être " +
           std::string(expected) + ".";
}
inline std::string worker_not_started(std::string_view reason) {
    return "Impossible de démarrer l'opération : " + std::string(reason);
}

}  // namespace mlr::app::texts
