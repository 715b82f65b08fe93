// Compiled as a file of app/ or shell/ is: it must not build, since the
// header below is the engine's own (tests/CMakeLists.txt expects the failure).
#include "core/fs/ntfs.hpp"
