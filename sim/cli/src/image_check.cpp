/*
 * Accepts a path only if it names a regular file whose ELF header marks it as a 32-bit
 * little-endian ARM executable. The tests run from general to specific, so the error names the
 * first thing that is wrong; nothing beyond the header is examined.
 */
#include "image_check.h"

#include <cerrno>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <sys/stat.h>

namespace tolvenor::cli {

Status check_image(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return Error{"cannot open firmware image " + path + ": " + std::strerror(errno)};
    }
    if (!S_ISREG(st.st_mode)) {
        return Error{"firmware image " + path + " is not a regular file"};
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Error{"cannot read firmware image " + path};
    }
    Elf32_Ehdr h{};
    in.read(reinterpret_cast<char *>(&h), sizeof h);
    // gcount comes first: a file shorter than the header leaves h partly zero and is refused as
    // not ELF.
    if (in.gcount() != static_cast<std::streamsize>(sizeof h) || std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0) {
        return Error{"firmware image " + path + " is not an ELF file"};
    }
    if (h.e_ident[EI_CLASS] != ELFCLASS32 || h.e_ident[EI_DATA] != ELFDATA2LSB || h.e_machine != EM_ARM) {
        return Error{"firmware image " + path + " is not a 32-bit little-endian ARM ELF"};
    }
    // Relocatable object files (type 1) and shared objects (type 3) stop here.
    if (h.e_type != ET_EXEC) {
        return Error{"firmware image " + path + " is not an executable (ELF type " + std::to_string(h.e_type) + ")"};
    }
    return {};
}

} // namespace tolvenor::cli
