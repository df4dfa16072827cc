// Checks on the linked firmware image: the vector table, the memory map and
// the start values the reset code copies into RAM. The image is read with
// libelf; the test is skipped when it has not been built.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include <gelf.h>
#include <gtest/gtest.h>
#include <libelf.h>

namespace {

// Holds copies of the header fields and bytes, so a section stays usable after elf_end() has freed
// libelf's own buffers.
struct Section {
    std::string name;
    // Raw sh_type and sh_flags values, to be compared with libelf's SHT_ and SHF_ constants.
    std::uint32_t type = 0;
    std::uint64_t flags = 0;
    std::uint64_t addr = 0;
    std::uint64_t size = 0;
    std::vector<std::uint8_t> bytes; // file contents; empty for NOBITS
};

struct Symbol {
    std::uint64_t value = 0;
    std::uint64_t size = 0;
    std::uint16_t shndx = 0;
};

// The image loaded once: sections in header order, symbols by name and the
// physical (load) address of every loadable segment by virtual address.
class FirmwareImage {
public:
    // The function-local static runs read() once per process and remembers a failure too, so each
    // later test gets the same answer without opening the file again. The pointer stays valid
    // until static objects are destroyed.
    static const FirmwareImage *load() {
        static const std::optional<FirmwareImage> image = read(TOLVENOR_FIRMWARE_ELF);
        return image ? &*image : nullptr;
    }

    // Names need not be unique in an ELF file; the first match in header order wins.
    const Section *section(const std::string &name) const {
        for (const auto &s : sections_) {
            if (s.name == name) {
                return &s;
            }
        }
        return nullptr;
    }

    const std::vector<Section> &sections() const { return sections_; }

    std::optional<Symbol> symbol(const std::string &name) const {
        const auto it = symbols_.find(name);
        if (it == symbols_.end()) {
            return std::nullopt;
        }
        return it->second;
    }

    // Little-endian value of `width` bytes at `addr` from the file contents of
    // the section that holds it (for .data: its load image).
    std::optional<std::uint32_t> read(std::uint64_t addr, std::size_t width) const {
        for (const auto &s : sections_) {
            // A section without file bytes is passed over, so an address in .bss gives nullopt
            // rather than zeros. The whole width must fit in one section; a value that straddles
            // two is not found.
            if (!s.bytes.empty() && addr >= s.addr && addr + width <= s.addr + s.size) {
                std::uint32_t v = 0;
                for (std::size_t i = 0; i < width; ++i) {
                    // The result has 32 bits, so `width` may be at most 4. Bytes 00 00 02 20 give
                    // 0x20020000.
                    v |= static_cast<std::uint32_t>(s.bytes[addr - s.addr + i]) << (8 * i);
                }
                return v;
            }
        }
        return std::nullopt;
    }

    // Load address of the segment whose virtual range starts at `vaddr`.
    std::optional<std::uint64_t> load_address(std::uint64_t vaddr) const {
        // Exact match on the segment's start: an address further inside a segment gives nullopt.
        const auto it = segment_paddr_.find(vaddr);
        if (it == segment_paddr_.end()) {
            return std::nullopt;
        }
        return it->second;
    }

private:
    static std::optional<FirmwareImage> read(const char *path) {
        // libelf requires this version handshake before its other calls.
        if (elf_version(EV_CURRENT) == EV_NONE) {
            return std::nullopt;
        }
        const int fd = ::open(path, O_RDONLY);
        if (fd < 0) {
            return std::nullopt;
        }
        FirmwareImage image;
        Elf *elf = elf_begin(fd, ELF_C_READ, nullptr);
        std::size_t shstrndx = 0;
        // elf_kind() turns away archives and files that are not ELF. The string table index is
        // needed to resolve section names.
        if (elf != nullptr && elf_kind(elf) == ELF_K_ELF && elf_getshdrstrndx(elf, &shstrndx) == 0) {
            image.read_sections(elf, shstrndx);
            image.read_segments(elf);
        }
        // The descriptor is ended before its file is closed. Nothing in `image` points into it,
        // because names and bytes were copied.
        if (elf != nullptr) {
            elf_end(elf);
        }
        ::close(fd);
        // One check covers a failed elf_begin(), a wrong file kind and an unreadable header, since
        // each of them leaves the section list empty.
        if (image.sections_.empty()) {
            return std::nullopt;
        }
        return image;
    }

    void read_sections(Elf *elf, std::size_t shstrndx) {
        // Starting from nullptr yields section 1, so the empty section 0 that ELF reserves never
        // enters the list.
        for (Elf_Scn *scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
            GElf_Shdr shdr;
            if (gelf_getshdr(scn, &shdr) == nullptr) {
                continue;
            }
            Section s;
            const char *name = elf_strptr(elf, shstrndx, shdr.sh_name);
            s.name = name != nullptr ? name : "";
            s.type = shdr.sh_type;
            s.flags = shdr.sh_flags;
            s.addr = shdr.sh_addr;
            s.size = shdr.sh_size;
            // A NOBITS section such as .bss has a size but occupies no file space, so `size` is
            // set while `bytes` stays empty.
            if (shdr.sh_type != SHT_NOBITS) {
                if (Elf_Data *data = elf_getdata(scn, nullptr); data != nullptr && data->d_buf != nullptr) {
                    const auto *b = static_cast<const std::uint8_t *>(data->d_buf);
                    s.bytes.assign(b, b + data->d_size);
                }
            }
            if (shdr.sh_type == SHT_SYMTAB) {
                read_symbols(elf, scn, shdr);
            }
            sections_.push_back(std::move(s));
        }
    }

    void read_symbols(Elf *elf, Elf_Scn *scn, const GElf_Shdr &shdr) {
        Elf_Data *data = elf_getdata(scn, nullptr);
        // The entry count is derived from the sizes; a zero entry size counts as no symbols
        // instead of dividing by zero.
        const std::size_t count = shdr.sh_entsize != 0 ? shdr.sh_size / shdr.sh_entsize : 0;
        for (std::size_t i = 0; data != nullptr && i < count; ++i) {
            GElf_Sym sym;
            if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) {
                continue;
            }
            // For a symbol table, sh_link is the index of the string table with its names, which
            // is not the one used for section names.
            const char *name = elf_strptr(elf, shdr.sh_link, sym.st_name);
            if (name != nullptr && *name != '\0') {
                // A repeated name keeps its last entry. ELF places local symbols before global
                // ones, so a global wins over a file-local symbol of the same name. Undefined
                // symbols are stored as well, with shndx SHN_UNDEF.
                symbols_[name] = Symbol{sym.st_value, sym.st_size, sym.st_shndx};
            }
        }
    }

    void read_segments(Elf *elf) {
        std::size_t n = 0;
        if (elf_getphdrnum(elf, &n) != 0) {
            return;
        }
        for (std::size_t i = 0; i < n; ++i) {
            GElf_Phdr ph;
            if (gelf_getphdr(elf, static_cast<int>(i), &ph) != nullptr && ph.p_type == PT_LOAD) {
                // Keyed by run address, because .data runs in RAM but is loaded from flash:
                // p_vaddr and p_paddr differ for its segment.
                segment_paddr_[ph.p_vaddr] = ph.p_paddr;
            }
        }
    }

    std::vector<Section> sections_;
    std::map<std::string, Symbol> symbols_;
    std::map<std::uint64_t, std::uint64_t> segment_paddr_;
};

constexpr std::uint32_t kFlashOrigin = 0x08000000;
constexpr std::uint32_t kRamOrigin = 0x20000000;
// One past the last RAM byte, 0x20000 bytes above the origin.
constexpr std::uint32_t kRamTop = 0x20020000;

class ElfImage : public ::testing::Test {
protected:
    void SetUp() override {
        image = FirmwareImage::load();
        if (image == nullptr) {
            // A skip in SetUp() keeps the test body from running, which is why the tests use
            // `image` without a null check.
            GTEST_SKIP() << "no firmware image at " << TOLVENOR_FIRMWARE_ELF << " (build it with `make firmware`)";
        }
    }

    // A missing symbol fails the test but does not stop it; the 0 returned then usually makes the
    // caller's comparison fail too.
    std::uint32_t address_of(const std::string &name) const {
        const auto sym = image->symbol(name);
        EXPECT_TRUE(sym.has_value()) << name << " missing from the symbol table";
        return sym ? static_cast<std::uint32_t>(sym->value) : 0;
    }

    // Takes a word index, not a byte offset: word 15 is read at 0x0800003C. The fallback is not 0,
    // so an unreadable word cannot pass for a reserved one.
    std::uint32_t vector(unsigned word) const {
        const auto v = image->read(kFlashOrigin + 4 * word, 4);
        EXPECT_TRUE(v.has_value()) << "vector word " << word << " not in the image";
        return v.value_or(0xFFFFFFFF);
    }

    const FirmwareImage *image = nullptr;
};

TEST_F(ElfImage, VectorTableSitsAtFlashOriginAndRoutesTheFirmwaresHandlers) {
    const Section *isr = image->section(".isr_vector");
    ASSERT_NE(isr, nullptr);
    EXPECT_EQ(isr->addr, kFlashOrigin);
    // 16 core words plus 97 device interrupts.
    EXPECT_EQ(isr->size, 113u * 4);
    EXPECT_EQ(address_of("g_pfnVectors"), kFlashOrigin);

    // Word 0 is the initial stack pointer, not a handler, so it has no Thumb bit.
    EXPECT_EQ(vector(0), kRamTop);
    // Handler words carry the Thumb bit.
    const std::map<unsigned, std::string> own = {
        {1, "Reset_Handler"},    {2, "NMI_Handler"},        {3, "HardFault_Handler"}, {4, "MemManage_Handler"},
        {5, "BusFault_Handler"}, {6, "UsageFault_Handler"}, {11, "SVC_Handler"},      {12, "DebugMon_Handler"},
        {14, "PendSV_Handler"},  {15, "SysTick_Handler"},   {44, "TIM2_IRQHandler"},  {54, "USART2_IRQHandler"},
    };
    // OR-ing the bit in gives the same result whether or not the symbol's value already carries
    // it.
    const std::uint32_t default_handler = address_of("Default_Handler") | 1u;
    for (const auto &[word, name] : own) {
        EXPECT_EQ(vector(word), address_of(name) | 1u) << "word " << word << " should be " << name;
        // The comparison above cannot catch this: a weak alias has the address of Default_Handler,
        // so the word and the symbol would still agree.
        EXPECT_NE(vector(word), default_handler) << name << " is still the weak default";
    }
    for (unsigned word : {7u, 8u, 9u, 10u, 13u}) {
        EXPECT_EQ(vector(word), 0u) << "reserved core word " << word;
    }
}

TEST_F(ElfImage, DevicePositionsHoldDefaultHandlerOrZeroExceptTim2AndUsart2) {
    const std::uint32_t default_handler = address_of("Default_Handler") | 1u;
    // Interrupt numbers, not word indexes; 16 is added below to reach the vector word.
    const std::vector<unsigned> reserved = {61, 62, 79, 80, 82, 83, 85, 86, 88, 89, 90};
    unsigned defaults = 0;
    unsigned zeros = 0;
    for (unsigned irq = 0; irq < 97; ++irq) {
        const std::uint32_t word = vector(16 + irq);
        const bool is_reserved = std::find(reserved.begin(), reserved.end(), irq) != reserved.end();
        if (is_reserved) {
            EXPECT_EQ(word, 0u) << "IRQ " << irq << " is reserved";
        } else if (irq != 28 && irq != 38) {
            EXPECT_EQ(word, default_handler) << "IRQ " << irq;
        }
        // Both counts run over all 97 positions, including 28 and 38, which have no check of their
        // own here. With 11 reserved and 2 routed, 84 defaults remain; a TIM2 vector left at the
        // default would make it 85.
        defaults += word == default_handler ? 1 : 0;
        zeros += word == 0 ? 1 : 0;
    }
    EXPECT_EQ(defaults, 84u);
    EXPECT_EQ(zeros, 11u);
}

TEST_F(ElfImage, SectionsFollowTheMemoryMapInOrder) {
    const std::vector<std::string> order = {
        ".isr_vector", ".text", ".rodata", ".ARM.extab",        ".ARM", ".preinit_array", ".init_array",
        ".fini_array", ".data", ".bss",    "._user_heap_stack",
    };
    // The ones that must exist; empty ones may be dropped by the linker.
    for (const char *name : {".isr_vector", ".text", ".rodata", ".data", ".bss", "._user_heap_stack"}) {
        EXPECT_NE(image->section(name), nullptr) << name;
    }

    std::vector<std::string> found; // allocated sections in header order
    std::uint64_t last_flash = 0;
    std::uint64_t last_ram = 0;
    for (const auto &s : image->sections()) {
        // Symbol tables, debug data and the like take no room in target memory, so they have no
        // place in the map.
        if ((s.flags & SHF_ALLOC) == 0) {
            continue;
        }
        found.push_back(s.name);
        // Flash and RAM each keep their own running end, and the reference picks which one this
        // section checks and updates. .data counts as RAM, since sh_addr is its run address.
        std::uint64_t &last = s.addr >= kRamOrigin ? last_ram : last_flash;
        // Alignment gaps are allowed, overlaps are not.
        EXPECT_GE(s.addr, last) << s.name << " lies below the section before it";
        last = s.addr + s.size;
    }
    std::vector<std::string> expected;
    // Only the optional sections that exist are expected, yet an allocated section that is not in
    // `order` still fails the comparison.
    std::copy_if(order.begin(), order.end(), std::back_inserter(expected),
                 [&](const std::string &n) { return image->section(n) != nullptr; });
    EXPECT_EQ(found, expected);
    EXPECT_LE(last_ram, kRamTop);
}

TEST_F(ElfImage, DataAndBssStartRamAndTheLoadImageFollowsFiniArray) {
    const Section *data = image->section(".data");
    const Section *bss = image->section(".bss");
    const Section *fini = image->section(".fini_array");
    const Section *heap_stack = image->section("._user_heap_stack");
    ASSERT_TRUE(data && bss && fini && heap_stack);

    EXPECT_EQ(data->addr, kRamOrigin);
    EXPECT_EQ(address_of("_sdata"), kRamOrigin);
    EXPECT_EQ(address_of("_edata"), data->addr + data->size);
    // No gap is allowed between .data and .bss.
    EXPECT_EQ(address_of("_sbss"), address_of("_edata"));
    EXPECT_EQ(bss->addr, address_of("_sbss"));
    EXPECT_EQ(address_of("_ebss"), bss->addr + bss->size);
    EXPECT_EQ(address_of("__bss_start__"), address_of("_sbss"));
    EXPECT_EQ(address_of("__bss_end__"), address_of("_ebss"));
    // The reset code moves whole words.
    for (const char *name : {"_sdata", "_edata", "_sbss", "_ebss", "_sidata"}) {
        EXPECT_EQ(address_of(name) % 4, 0u) << name;
    }

    const std::uint32_t load = address_of("_sidata");
    EXPECT_EQ(load, fini->addr + fini->size);
    // The lookup needs an exact start, so this also requires .data to be the first thing in its
    // loadable segment.
    EXPECT_EQ(image->load_address(data->addr), std::optional<std::uint64_t>(load));

    // The heap starts at the end of .bss rounded up to 8; the reservation
    // holds the minimum heap and stack.
    EXPECT_EQ(address_of("_end"), (address_of("_ebss") + 7u) & ~7u);
    // The size may exceed 0x600 because alignment padding counts towards it.
    EXPECT_GE(heap_stack->size, 0x200u + 0x400u);
}

TEST_F(ElfImage, LinkerSymbolsGiveStackTopAndHeapAndStackMinimums) {
    EXPECT_EQ(address_of("_estack"), kRamTop);
    // These two symbols carry a size as their value; address_of() just returns the number.
    EXPECT_EQ(address_of("_Min_Heap_Size"), 0x200u);
    EXPECT_EQ(address_of("_Min_Stack_Size"), 0x400u);
    // _sbrk's limit on the chip.
    EXPECT_EQ(address_of("_estack") - address_of("_Min_Stack_Size"), 0x2001FC00u);
}

TEST_F(ElfImage, DataLoadImageHoldsTheStartValues) {
    struct Start {
        const char *name;
        // Serves as both the expected symbol size and the read width, so it is limited to 4.
        std::uint32_t size;
        std::uint32_t value;
    };
    const Start starts[] = {
        {"banco", 1, 8},                  // no bank selected
        {"SystemCoreClock", 4, 16000000}, // internal oscillator until the PLL switch
        {"uwTickPrio", 4, 16},            // tick priority not yet set
        {"uwTickFreq", 1, 1},             // 1 kHz tick
    };
    const Section *data = image->section(".data");
    ASSERT_NE(data, nullptr);
    for (const auto &s : starts) {
        const auto sym = image->symbol(s.name);
        ASSERT_TRUE(sym.has_value()) << s.name;
        EXPECT_EQ(sym->size, s.size) << s.name;
        EXPECT_TRUE(sym->value >= data->addr && sym->value + s.size <= data->addr + data->size)
            << s.name << " is not in .data";
        // The symbol has a RAM address, but .data's file bytes are indexed by that same address,
        // so this reads the value before any code has run. 16000000 is 0x00F42400, stored as 00 24
        // F4 00.
        EXPECT_EQ(image->read(sym->value, s.size), std::optional<std::uint32_t>(s.value)) << s.name;
    }
}

TEST_F(ElfImage, NoFormattedPrintingOrAllocatorIsLinkedIn) {
    // newlib's printf family alone is larger than the whole flash budget.
    for (const char *name : {"printf", "sprintf", "snprintf", "vsnprintf", "_vfprintf_r", "_svfprintf_r",
                             "_vfiprintf_r", "_svfiprintf_r", "malloc", "_malloc_r"}) {
        // Names are matched exactly, so another variant of these functions needs its own entry in
        // the list.
        EXPECT_FALSE(image->symbol(name).has_value()) << name << " is linked into the image";
    }
}

} // namespace
