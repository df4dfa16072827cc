// Heap hook of the C library's allocator. The firmware itself allocates
// nothing; this only serves library code that might.
#include <cerrno>
#include <cstddef>
#include <cstdint>

extern "C" {
// Linker-script symbols: _end is the first byte after .bss (8-aligned),
// _estack the top of RAM; _Min_Stack_Size is absolute, its address is the
// value.
extern uint8_t _end;
extern uint8_t _estack;
extern uint8_t _Min_Stack_Size;
}

// Current end of the heap; null until the first call.
static uint8_t *__sbrk_heap_end = nullptr;

// Moves the end of the heap by incr bytes and returns the previous end, or
// (void *)-1 with errno ENOMEM when the new end would reach into the
// _Min_Stack_Size bytes kept free below the top of RAM. The stack itself is
// not watched: nothing stops it from growing down into the heap.
extern "C" void *_sbrk(ptrdiff_t incr) {
    const std::uintptr_t stack_limit =
        reinterpret_cast<std::uintptr_t>(&_estack) - reinterpret_cast<std::uintptr_t>(&_Min_Stack_Size);
    const std::uintptr_t max_heap = stack_limit;

    if (__sbrk_heap_end == nullptr) {
        __sbrk_heap_end = &_end;
    }

    if (reinterpret_cast<std::uintptr_t>(__sbrk_heap_end) + static_cast<std::uintptr_t>(incr) > max_heap) {
        errno = ENOMEM;
        return reinterpret_cast<void *>(-1);
    }

    uint8_t *const prev_heap_end = __sbrk_heap_end;
    __sbrk_heap_end += incr;
    return prev_heap_end;
}
