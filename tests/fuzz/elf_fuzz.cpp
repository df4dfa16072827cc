// The simulator's firmware image readers on arbitrary bytes: the first look
// of the command line (check_image) and the ELF loader (ElfImage::load).
// Either accepts the file or rejects it with one line that names the path;
// nothing else may come out of them.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "fuzz_check.h"
#include "image_check.h"
#include "tolvenor/mcu/elf_image.h"

namespace {

// The input as a file that lives only in memory.
class MemoryFile {
public:
    MemoryFile(const std::uint8_t *data, std::size_t size) : fd_(memfd_create("image", MFD_CLOEXEC)) {
        FUZZ_CHECK(fd_ >= 0, "memfd_create failed");
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = write(fd_, data + done, size - done);
            FUZZ_CHECK(n > 0, "write to the memory file failed");
            done += static_cast<std::size_t>(n);
        }
    }
    ~MemoryFile() { close(fd_); }
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

bool one_line_naming(const std::string &why, const std::string &path) {
    return !why.empty() && why.find('\n') == std::string::npos && why.find(path) != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const MemoryFile file(data, size);
    const std::string path = file.path();

    const auto checked = tolvenor::cli::check_image(path);
    const bool refused = !checked.ok();
    FUZZ_CHECK(!refused || one_line_naming(checked.error(), path), "check_image said \"%s\"", checked.error().c_str());

    try {
        const auto image = tolvenor::mcu::ElfImage::load(path);
        FUZZ_CHECK(!refused, "the loader took an image the first look refused: %s", checked.error().c_str());
        FUZZ_CHECK(!image.segments().empty(), "an image with no segment");
        // Segments may share file bytes, but each one lies inside the file.
        for (const auto &segment : image.segments()) {
            FUZZ_CHECK(!segment.bytes.empty() && segment.bytes.size() <= size, "a segment of %zu bytes at %08x",
                       segment.bytes.size(), segment.address);
        }
        for (const auto &symbol : image.symbols()) {
            FUZZ_CHECK(image.symbol(symbol.name).has_value(), "symbol %s not found by name", symbol.name.c_str());
        }
    } catch (const std::runtime_error &e) {
        FUZZ_CHECK(one_line_naming(e.what(), path), "the loader said \"%s\"", e.what());
    }
    return 0;
}
