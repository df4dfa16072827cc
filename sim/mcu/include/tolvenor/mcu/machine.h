// The STM32F446's processor and bus on Unicorn: flash (512 KiB at
// 0x08000000, aliased at 0), SRAM (128 KiB at 0x20000000), the peripheral
// space dispatched to the attached models, the System Control Space (NVIC,
// SCB, SysTick), exception entry and return, virtual time and the skipping
// of idle polling loops.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tolvenor/mcu/elf_image.h"
#include "tolvenor/mcu/machine_types.h"
#include "tolvenor/mcu/nvic.h"
#include "tolvenor/mcu/peripheral.h"
#include "tolvenor/mcu/scb.h"
#include "tolvenor/mcu/systick.h"

namespace tolvenor::mcu {

class MachineDebug;

class Machine {
public:
    Machine(EventQueue &events, Reporter &reporter, const ClockTree &clocks);
    ~Machine();
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;

    // Models decode the peripheral space; attach before reset().
    void attach(Peripheral &peripheral);
    // Copies the image's segments into flash and SRAM (SRAM is otherwise zero).
    void load(const ElfImage &image);
    // Resets the core, the System Control Space and every attached model;
    // SP and PC come from the vector table at address 0.
    void reset();

    // Runs until virtual time reaches `end` (it may pass it by one block).
    void run_until(Nanos end);
    // Runs until the processor is about to execute `address` or time reaches
    // `end`; true when the address was reached.
    bool run_to(std::uint32_t address, Nanos end);
    // Called from an event: the run under way returns at the next block
    // boundary, so the caller can act on the whole board (a power cut).
    void end_run();

    // A debugger's breakpoints, watchpoints and steps (machine_debug.h).
    // Runs return early, with the hit taken from here, when one stops the core.
    MachineDebug &debug();
    // Runs one instruction (or enters one exception first), unless `end`
    // comes before; the hit says which.
    void step(Nanos end);

    Nanos now() const;
    std::uint64_t instructions() const;
    std::uint32_t reg(int uc_register) const;
    std::uint32_t pc() const;
    bool primask() const;
    // Memory or register contents without side effects; false outside the map.
    bool peek(std::uint32_t address, unsigned size, std::uint32_t &value) const;

    Nvic &nvic();
    Scb &scb();
    SysTick &systick();
    IrqLines &irqs();

    void set_skip_polling(bool on);
    // Code ranges in which spinning means the processor is stuck.
    void set_stuck_ranges(std::vector<CodeRange> ranges);
    std::optional<std::string> stuck_in() const;
    const MachineStats &stats() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tolvenor::mcu
