// Placeholder answers until these walkers are written: every answer is "no".
#include "core/formats/format_functions.hpp"

namespace mlr {

bool validate_jpeg(ProbeCtx&) { return false; }
bool validate_bmp(ProbeCtx&) { return false; }
bool validate_psd(ProbeCtx&) { return false; }
bool validate_flac(ProbeCtx&) { return false; }
bool validate_midi(ProbeCtx&) { return false; }
bool validate_riff(ProbeCtx&) { return false; }
bool validate_gzip(ProbeCtx&) { return false; }
bool validate_bzip2(ProbeCtx&) { return false; }
bool validate_lnk(ProbeCtx&) { return false; }

}  // namespace mlr
