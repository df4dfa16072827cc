// A first look at the firmware image before anything else is touched, so a
// wrong path fails before chip files are created or a port is taken.
#pragma once

#include <string>

#include "result.h"

namespace tolvenor::cli {

// Succeeds when `path` is a readable 32-bit little-endian ARM ELF executable;
// otherwise a one-line reason naming the path.
Status check_image(const std::string &path);

} // namespace tolvenor::cli
