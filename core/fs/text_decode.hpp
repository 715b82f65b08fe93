#pragma once
// Kept so that older includes still build: the text decoders live at the
// engine's root now.
#include "core/text_decode.hpp"
