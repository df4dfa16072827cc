// --trace FILE: every key and every reply on the line, with the seconds since
// the link opened, for a real board that misbehaves.
#pragma once

#include <memory>
#include <string>

#include "link.h"

namespace tolvenor::eeprom {

// Throws std::runtime_error when FILE cannot be written.
std::unique_ptr<Link> trace_link(std::unique_ptr<Link> inner, const std::string &path);

} // namespace tolvenor::eeprom
