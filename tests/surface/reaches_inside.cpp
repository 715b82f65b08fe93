// Compiled with the include folders of app/ or shell/: it must not build,
// since the header below is the engine's own (tests/CMakeLists.txt expects the failure).
#include "core/fs/ntfs.hpp"
