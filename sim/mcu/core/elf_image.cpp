/*
 * Reads a firmware file through libelf into an ElfImage of entry address, loadable segments and
 * named symbols. load() first checks that the file is a 32-bit little-endian ARM executable, then
 * copies the segment bytes, then gathers symbols. A bad header or segment throws with the path in
 * the message, while an unreadable symbol table or entry is skipped.
 */
#include "tolvenor/mcu/elf_image.h"

#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <unistd.h>

#include <gelf.h>
#include <libelf.h>

namespace tolvenor::mcu {

namespace {

// Closes the descriptor on every way out of load(), including the throws in fail().
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

struct ElfDeleter {
    void operator()(Elf *e) const { elf_end(e); }
};

[[noreturn]] void fail(const std::string &path, const std::string &why) { throw std::runtime_error(path + ": " + why); }

} // namespace

ElfImage ElfImage::load(const std::string &path) {
    // libelf requires this version call before elf_begin().
    if (elf_version(EV_CURRENT) == EV_NONE) {
        fail(path, "libelf is unusable");
    }
    Fd fd{::open(path.c_str(), O_RDONLY)};
    if (fd.fd < 0) {
        fail(path, "cannot open the firmware image");
    }
    // Declared after fd, so it is destroyed first: elf_end() runs while the descriptor is still
    // open.
    std::unique_ptr<Elf, ElfDeleter> elf(elf_begin(fd.fd, ELF_C_READ, nullptr));
    if (!elf || elf_kind(elf.get()) != ELF_K_ELF) {
        fail(path, "not an ELF file");
    }

    GElf_Ehdr eh;
    if (!gelf_getehdr(elf.get(), &eh)) {
        fail(path, "unreadable ELF header");
    }
    if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_machine != EM_ARM) {
        fail(path, "not a 32-bit little-endian ARM image");
    }
    // Addresses are used as the file gives them, with no relocation, so relocatable and shared
    // objects are refused.
    if (eh.e_type != ET_EXEC) {
        fail(path, "not an executable ELF image");
    }

    ElfImage image;
    // Bit 0 of an ARM entry address marks Thumb state and is not part of the address: 0x08000101
    // becomes 0x08000100.
    image.entry_ = static_cast<std::uint32_t>(eh.e_entry) & ~1u;

    std::size_t phnum = 0;
    if (elf_getphdrnum(elf.get(), &phnum) != 0) {
        fail(path, "unreadable program headers");
    }
    std::size_t file_size = 0;
    char *raw = elf_rawfile(elf.get(), &file_size);
    if (!raw) {
        fail(path, "unreadable file contents");
    }
    for (std::size_t i = 0; i < phnum; ++i) {
        GElf_Phdr ph;
        if (!gelf_getphdr(elf.get(), static_cast<int>(i), &ph)) {
            fail(path, "unreadable program header");
        }
        // A segment with no file bytes, such as one holding only zero-initialised data, has
        // nothing to copy.
        if (ph.p_type != PT_LOAD || ph.p_filesz == 0) {
            continue;
        }
        if (ph.p_offset + ph.p_filesz > file_size) {
            fail(path, "segment outside the file");
        }
        ElfSegment seg;
        // The physical address is where the bytes are stored. Initialised data linked to run in
        // RAM therefore lands at its load address, from which startup code copies it.
        seg.address = static_cast<std::uint32_t>(ph.p_paddr);
        seg.bytes.assign(raw + ph.p_offset, raw + ph.p_offset + ph.p_filesz);
        image.segments_.push_back(std::move(seg));
    }
    if (image.segments_.empty()) {
        fail(path, "no loadable segment");
    }

    Elf_Scn *scn = nullptr;
    while ((scn = elf_nextscn(elf.get(), scn)) != nullptr) {
        GElf_Shdr sh;
        if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB) {
            continue;
        }
        Elf_Data *data = elf_getdata(scn, nullptr);
        if (!data || sh.sh_entsize == 0) {
            continue;
        }
        // A table of 160 bytes with 16-byte entries gives 10 symbols. Entry 0 is the reserved null
        // symbol, dropped below for its empty name.
        const std::size_t count = sh.sh_size / sh.sh_entsize;
        for (std::size_t k = 0; k < count; ++k) {
            GElf_Sym sym;
            if (!gelf_getsym(data, static_cast<int>(k), &sym)) {
                continue;
            }
            const char *name = elf_strptr(elf.get(), sh.sh_link, sym.st_name);
            if (!name || !*name || name[0] == '$') {
                continue; // skip mapping symbols ($t, $d)
            }
            const int type = GELF_ST_TYPE(sym.st_info);
            if (type == STT_SECTION || type == STT_FILE) {
                continue;
            }
            ElfSymbol s;
            s.name = name;
            s.function = type == STT_FUNC;
            // Only functions lose the Thumb bit: a function at 0x08000201 becomes 0x08000200,
            // while a byte variable at 0x20000001 keeps its odd address.
            s.address = static_cast<std::uint32_t>(sym.st_value) & (s.function ? ~1u : ~0u);
            s.size = static_cast<std::uint32_t>(sym.st_size);
            image.symbols_.push_back(std::move(s));
        }
    }
    return image;
}

// Searches in table order, so when several symbols share a name the first one is returned.
std::optional<ElfSymbol> ElfImage::symbol(std::string_view name) const {
    for (const auto &s : symbols_) {
        if (s.name == name) {
            return s;
        }
    }
    return std::nullopt;
}

} // namespace tolvenor::mcu
