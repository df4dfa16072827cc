// The chip maker's register description (CMSIS-SVD) as the cross-check
// tests need it: peripherals (with derivedFrom resolved), their base
// addresses, registers, reset values, and fields with their access. The one
// reader of the file for every test tier.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenor::test_support::svd {

struct Field {
    std::string name;
    unsigned lsb = 0, width = 1;
    std::string access; // "read-only", "write-only", "read-write", ...
    std::uint32_t mask() const { return (width >= 32 ? ~0u : ((1u << width) - 1u)) << lsb; }
};

struct Register {
    std::string name;
    std::uint32_t offset = 0;
    unsigned size_bits = 32;
    std::uint32_t reset = 0;
    std::vector<Field> fields;
    const Field *find(std::string_view field) const;
};

struct Peripheral {
    std::string name;
    std::uint32_t base = 0;
    std::vector<Register> registers;
    const Register *find(std::string_view reg) const;
};

// All peripherals of the file, by name. Throws std::runtime_error when the
// file cannot be read or is not an SVD device description.
std::map<std::string, Peripheral> read(const std::string &path);

// Where the description is: $TOLVENOR_SVD when set, else the build's default.
std::string default_path();

} // namespace tolvenor::test_support::svd
