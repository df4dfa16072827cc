// The Cortex-M4F as GDB sees it: the register numbering the `g`, `p` and
// `P` packets use, and the XML target description served through
// qXfer:features:read, so that `target remote` needs nothing else.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace tolvenor::gdb {

struct RegisterInfo {
    std::string_view name;
    unsigned bits;
};

// GDB register numbers: the index in this table.
//   0-12 r0-r12, 13 sp, 14 lr, 15 pc, 16 xpsr     (org.gnu.gdb.arm.m-profile)
//   17-32 d0-d15, 33 fpscr                        (org.gnu.gdb.arm.vfp; GDB makes s0-s31 from d0-d15)
//   34 msp, 35 psp, 36 primask, 37 basepri,
//   38 faultmask, 39 control                      (org.gnu.gdb.arm.m-system)
namespace regnum {
constexpr unsigned kR0 = 0;
constexpr unsigned kSp = 13;
constexpr unsigned kLr = 14;
constexpr unsigned kPc = 15;
constexpr unsigned kXpsr = 16;
constexpr unsigned kD0 = 17;
constexpr unsigned kFpscr = 33;
constexpr unsigned kMsp = 34;
constexpr unsigned kPsp = 35;
constexpr unsigned kPrimask = 36;
constexpr unsigned kBasepri = 37;
constexpr unsigned kFaultmask = 38;
constexpr unsigned kControl = 39;
constexpr unsigned kCount = 40;
} // namespace regnum

std::span<const RegisterInfo> register_table();
constexpr std::size_t register_bytes(const RegisterInfo &r) { return r.bits / 8; }

// The document served as "target.xml".
std::string_view target_xml();

} // namespace tolvenor::gdb
