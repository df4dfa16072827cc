// tolvenor-eeprom's Intel HEX reader on arbitrary text. Each input is refused
// with a one-line reason, or gives bytes that all lie inside the chip; and
// what the writer makes of those bytes reads back the same.
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "image_file.h"

using namespace tolvenor::eeprom;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte picks the --at shift and the chip size.
    const unsigned at = data[0] & 0x3F;
    const unsigned chip = (data[0] & 0x40) != 0 ? 4096 : 8192;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const auto parsed = parse_intel_hex(text, at, chip);
    if (!parsed) {
        const std::string &why = parsed.error();
        FUZZ_CHECK(!why.empty() && why.find('\n') == std::string::npos, "refusal \"%s\"", why.c_str());
        return 0;
    }
    const Image &image = *parsed;
    if (image.bytes.empty()) {
        return 0;
    }
    FUZZ_CHECK(image.origin >= at && image.origin + image.bytes.size() <= chip, "bytes 0x%X..+%zu outside the chip",
               image.origin, image.bytes.size());
    FUZZ_CHECK(image.bytes.front().has_value() && image.bytes.back().has_value(), "image ends in a gap");
    const auto back = parse_intel_hex(format_intel_hex(image), 0, chip);
    FUZZ_CHECK(back && back->origin == image.origin && back->bytes == image.bytes,
               "written and read again, 0x%X differs", image.origin);
    return 0;
}
