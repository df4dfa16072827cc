// Where a command's file goes: `-` is standard output; a regular file (or a
// new one) is replaced through a temporary file and a rename, so a failure
// leaves the old file whole; a device, FIFO or socket is written in place;
// a symbolic link is followed. Checked before the job, so a long read never
// ends in "no such folder".
#pragma once

#include <string>
#include <string_view>

#include "tolvenor/support/result.h"

namespace tolvenor::eeprom {

struct OutputFile {
    enum class Kind { Stdout, Replace, InPlace };
    Kind kind = Kind::Stdout;
    std::string path;  // as the user gave it, for messages
    std::string where; // what is written: the link's target for a link
};

// A one-line reason ("cannot write PATH: ...") when it cannot be written.
support::Result<OutputFile> check_output(const std::string &path);
support::Status write_output(const OutputFile &out, std::string_view content);
// Both at once, for a small file written now.
support::Status write_file(const std::string &path, std::string_view content);

} // namespace tolvenor::eeprom
