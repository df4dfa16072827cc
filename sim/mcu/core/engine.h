// The Unicorn engine the processor runs on: opened as a Cortex-M4 in Thumb
// mode, closed with its owner; and the core registers, read and written one
// at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <unicorn/unicorn.h>

namespace tolvenor::mcu {

inline void check_uc(uc_err err, const char *what) {
    if (err != UC_ERR_OK) {
        throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(err));
    }
}

class Engine {
public:
    Engine() {
        check_uc(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_), "open");
        check_uc(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4), "cpu model");
    }
    ~Engine() { uc_close(uc_); }
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;

    uc_engine *uc() const { return uc_; }

    std::uint32_t get(int r) const {
        std::uint32_t v = 0;
        uc_reg_read(uc_, r, &v);
        return v;
    }
    void set(int r, std::uint32_t v) const { uc_reg_write(uc_, r, &v); }
    std::uint32_t ipsr() const { return get(UC_ARM_REG_IPSR) & 0x1FF; }
    bool primask() const { return get(UC_ARM_REG_PRIMASK) & 1; }

private:
    uc_engine *uc_ = nullptr;
};

} // namespace tolvenor::mcu
