#pragma once
// The refusal of a recovery whose medium is no longer the one analysed, with
// what differs in its own words: the same disk unmounted or plugged back in
// is never refused, so the text names what changed, never guesses "another
// disk".
#include <string>

#include "app/texts.hpp"
#include "core/medium_identity.hpp"

namespace mlr::app::ops {

// "Le support … a changé depuis l'analyse (…) : relancez l'analyse …".
// `difference` comes from compare_media(analysed, now).
Text medium_change_text(const std::string& source, const MediumIdentity& analysed, const MediumIdentity& now,
                        const MediumDifference& difference);

}  // namespace mlr::app::ops
