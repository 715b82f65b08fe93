#pragma once
// Kept so that older includes still build: the progress types live at the
// engine's root now.
#include "core/progress.hpp"
