@ Tiny guest loops for the loop skipper's tests (loop_skipper_test.cpp),
@ assembled and linked at build time (sim/mcu/CMakeLists.txt). The test's
@ probe register at PROBE says which row to run; every row ends at `done`
@ with what it found in r1-r3, r5, r6, s0 and RAM. SysTick ticks at 1 kHz
@ (16 MHz HCLK) into RAM; IRQ0, raised by the test, counts into RAM and
@ lowers its line through PROBE+ACK.
.syntax unified
.cpu cortex-m4
.fpu fpv4-sp-d16
.thumb

.equ RAM, 0x20000000
.equ TICKS, 0             @ SysTick interrupts taken
.equ IRQS, 4              @ IRQ0 interrupts taken
.equ OUT, 8               @ a row's result
.equ PROBE, 0x40000000
.equ SELECT, 0            @ the row to run
.equ FLAG, 4              @ 0 until the test's event sets it
.equ ACK, 8               @ a write lowers IRQ0
.equ NOISY, 12            @ FLAG again, read with a side effect

.text
vectors:
  .word 0x20020000
  .word reset + 1
  .word spin + 1          @ NMI
  .word spin + 1          @ HardFault
  .rept 11
  .word spin + 1
  .endr
  .word systick + 1       @ 15
  .word irq0 + 1          @ 16

.global reset
.thumb_func
reset:
  ldr r6, =0xE000ED88
  ldr r5, =0x00F00000
  str r5, [r6]            @ CPACR: CP10 and CP11 full access (row 9 uses the FPU)
  dsb
  isb
  ldr r4, =RAM
  ldr r7, =PROBE
  ldr r6, =0xE000E010
  ldr r5, =15999
  str r5, [r6, #4]        @ SysTick LOAD: 1 ms
  movs r5, #0
  str r5, [r6, #8]        @ VAL
  movs r5, #7
  str r5, [r6]            @ CTRL: enable, TICKINT, processor clock
  ldr r6, =0xE000E100
  movs r5, #1
  str r5, [r6]            @ NVIC ISER0: IRQ0
  ldr r0, [r7, #SELECT]
  ldr r1, =rows
  ldr r1, [r1, r0, lsl #2]
  movs r0, #0
  movs r2, #0
  movs r3, #0
  movs r5, #0
  movs r6, #0
  bx r1

.align 2
rows:
  .word mmio_flag + 1          @ 0
  .word noisy_flag + 1         @ 1
  .word irq_ram + 1            @ 2
  .word ticks + 1              @ 3
  .word stores + 1             @ 4
  .word counter + 1            @ 5
  .word rewrites + 1           @ 6
  .word jump_exit + 1          @ 7
  .word undecodable_exit + 1   @ 8
  .word fpu_in_loop + 1        @ 9
  .word rewatch + 1            @ 10
  .word rewatch_longer + 1     @ 11
  .word call_in_loop + 1       @ 12
  .word side_path + 1          @ 13
  .word it_block + 1           @ 14
  .word critical + 1           @ 15

@ A register an event sets.
mmio_flag:
1: ldr r1, [r7, #FLAG]
  cmp r1, #0
  beq 1b
  b done

@ The same register, read with a side effect: never skipped.
noisy_flag:
1: ldr r1, [r7, #NOISY]
  cmp r1, #0
  beq 1b
  b done

@ A RAM word an interrupt handler writes.
irq_ram:
1: ldr r1, [r4, #IRQS]
  cmp r1, #0
  beq 1b
  b done

@ Ten SysTick interrupts: the wait goes on after each of them.
ticks:
1: ldr r1, [r4, #TICKS]
  cmp r1, #10
  blo 1b
  b done

@ Stores the same word on every pass.
stores:
  movs r3, #0x5A
1: str r3, [r4, #OUT]
  ldr r1, [r7, #FLAG]
  cmp r1, #0
  beq 1b
  b done

@ Counts its passes (a timeout's counter): never idle.
counter:
1: adds r2, #1
  ldr r1, [r7, #FLAG]
  cmp r1, #0
  beq 1b
  str r2, [r4, #OUT]
  b done

@ Writes registers on every pass, with the values they already hold.
rewrites:
1: movs r5, #7
  mov r6, r4
  ldr r1, [r4, #TICKS]
  cmp r1, #10
  blo 1b
  b done

@ Leaves through a branch to distant code; goes round through another.
jump_exit:
1: ldr r1, [r7, #FLAG]
  cmp r1, #0
  bne.w far_exit
  b 1b

@ The way out holds code the decoder does not follow (FPU, PRIMASK).
undecodable_exit:
1: ldr r1, [r7, #FLAG]
  cmp r1, #0
  bne 2f
  ldr r2, [r4, #TICKS]
  b 1b
2: vmov s0, r1
  cpsid i
  cpsie i
  vmov r3, s0
  b done

@ Adds in the FPU on every pass: only an FPU register changes.
fpu_in_loop:
  ldr r2, =0x3F800000     @ 1.0
  vmov s1, r2
  movs r2, #0
  vmov s0, r2
1: vadd.f32 s0, s0, s1
  ldr r1, [r7, #FLAG]
  cmp r1, #0
  beq 1b
  vmov r3, s0
  str r3, [r4, #OUT]
  b done

@ A delay function called again and again: its wait is known idle.
rewatch:
  movs r2, #2
  movs r3, #5
1: bl wait_ticks
  adds r2, #2
  subs r3, #1
  bne 1b
  b done

@ The same wait, its pass longer on the second call (r5 != 0).
rewatch_longer:
  movs r2, #2
  movs r5, #0
  bl wait_mode
  movs r2, #4
  movs r5, #1
  bl wait_mode
  movs r2, #6
  movs r5, #0
  bl wait_mode
  b done

@ Calls a function on every pass.
call_in_loop:
1: bl read_flag
  cmp r0, #0
  beq 1b
  b done

@ On odd ticks the pass goes through more code, back to the head.
side_path:
1: ldr r1, [r4, #TICKS]
  lsls r2, r1, #31
  beq 2f
  movs r6, #3
  adds r5, r6, #1
2: cmp r1, #12
  blo 1b
  b done

@ A conditional write in an IT block on every pass.
it_block:
1: ldr r1, [r7, #FLAG]
  cmp r1, #0
  ite eq
  moveq r2, #1
  movne r2, #2
  beq 1b
  b done

@ Reads the flag with interrupts masked, ticks taken between passes.
critical:
1: cpsid i
  ldr r1, [r7, #FLAG]
  ldr r2, [r4, #TICKS]
  cpsie i
  cmp r1, #0
  beq 1b
  b done

wait_ticks:
1: ldr r1, [r4, #TICKS]
  cmp r1, r2
  blo 1b
  bx lr

wait_mode:
1: ldr r1, [r4, #TICKS]
  cbz r5, 2f
  nop
  nop
  nop
2: cmp r1, r2
  blo 1b
  bx lr

read_flag:
  ldr r0, [r7, #FLAG]
  bx lr

far_exit:
  adds r5, #1
  b done

.global done
done:
  b done

spin:
  b spin

.thumb_func
systick:
  ldr r0, =RAM
  ldr r1, [r0, #TICKS]
  adds r1, #1
  str r1, [r0, #TICKS]
  bx lr

.thumb_func
irq0:
  ldr r0, =PROBE
  str r0, [r0, #ACK]
  ldr r0, =RAM
  ldr r1, [r0, #IRQS]
  adds r1, #1
  str r1, [r0, #IRQS]
  bx lr

.ltorg
