/*
 * Builds, from one table of registers, the XML text that tells GDB which registers the core has.
 * The position in the table is the register number, and three adjoining number ranges cut it into
 * features. build_xml walks the ranges in order and asks type_of for each number, so the numbers
 * come out ascending. target_xml builds the text on its first call and keeps it.
 */
#include "tolvenor/gdb/target_description.h"

#include <array>
#include <string>

namespace tolvenor::gdb {
namespace {

// The index is the number GDB uses in its packets, so order matters: d1 stands at 18 and is asked
// for as p12 in hex.
constexpr std::array<RegisterInfo, regnum::kCount> kRegisters{{
    {"r0", 32},  {"r1", 32},      {"r2", 32},      {"r3", 32},        {"r4", 32},      {"r5", 32},    {"r6", 32},
    {"r7", 32},  {"r8", 32},      {"r9", 32},      {"r10", 32},       {"r11", 32},     {"r12", 32},   {"sp", 32},
    {"lr", 32},  {"pc", 32},      {"xpsr", 32},    {"d0", 64},        {"d1", 64},      {"d2", 64},    {"d3", 64},
    {"d4", 64},  {"d5", 64},      {"d6", 64},      {"d7", 64},        {"d8", 64},      {"d9", 64},    {"d10", 64},
    {"d11", 64}, {"d12", 64},     {"d13", 64},     {"d14", 64},       {"d15", 64},     {"fpscr", 32}, {"msp", 32},
    {"psp", 32}, {"primask", 32}, {"basepri", 32}, {"faultmask", 32}, {"control", 32},
}};

// Half-open: end is the first number of the next feature.
struct FeatureRange {
    std::string_view name;
    unsigned first;
    unsigned end;
};

// Together the ranges must cover 0 to kCount without gap or overlap, or a register would be
// missing or listed twice.
constexpr std::array<FeatureRange, 3> kFeatures{{
    {"org.gnu.gdb.arm.m-profile", regnum::kR0, regnum::kD0},
    {"org.gnu.gdb.arm.vfp", regnum::kD0, regnum::kMsp},
    {"org.gnu.gdb.arm.m-system", regnum::kMsp, regnum::kCount},
}};

// GDB's types: pointers print as addresses and symbols, the d registers as
// doubles; the rest are plain integers.
std::string_view type_of(unsigned n) {
    if (n == regnum::kSp || n == regnum::kMsp || n == regnum::kPsp) {
        return "data_ptr";
    }
    if (n == regnum::kPc || n == regnum::kLr) {
        return "code_ptr";
    }
    // fpscr is left out here and falls through to int, although it shares the vfp feature.
    if (n >= regnum::kD0 && n < regnum::kFpscr) {
        return "ieee_double";
    }
    return "int";
}

std::string build_xml() {
    std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
                      "<target version=\"1.0\">\n<architecture>arm</architecture>\n";
    for (const FeatureRange &f : kFeatures) {
        xml += "<feature name=\"" + std::string(f.name) + "\">\n";
        for (unsigned n = f.first; n < f.end; ++n) {
            const RegisterInfo &r = kRegisters[n];
            xml += "<reg name=\"" + std::string(r.name) + "\" bitsize=\"" + std::to_string(r.bits) + "\" regnum=\"" +
                   std::to_string(n) + "\" type=\"" + std::string(type_of(n)) + "\"";
            if (n >= regnum::kD0 && n <= regnum::kFpscr) {
                xml += " group=\"float\"";
            }
            if (n >= regnum::kMsp) {
                xml += " group=\"system\"";
            }
            xml += "/>\n";
        }
        xml += "</feature>\n";
    }
    xml += "</target>\n";
    return xml;
}

} // namespace

std::span<const RegisterInfo> register_table() { return kRegisters; }

std::string_view target_xml() {
    // The returned view points into this static string, so it stays valid after the call.
    static const std::string xml = build_xml();
    return xml;
}

} // namespace tolvenor::gdb
