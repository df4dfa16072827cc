// Unicorn 2.0.1 keeps no dirty-memory bitmap: every RAM page counts as
// holding translated code, so every guest store to SRAM runs the engine's
// code-invalidation path. That path first builds a "page collection" (a
// tree allocated and freed per store) only to lock pages, and page locks do
// nothing in Unicorn (one thread per engine). These two definitions take
// the place of the library's through its PLT: the invalidation itself still
// runs, without the allocations. Unicorn dropped the collection upstream for
// the same reason (unicorn-engine/unicorn#1838). Only the collection's
// allocation goes: on this target (ARM, no precise self-modifying-code
// handling) the invalidation never reads the collection it is given.
// Built only against Unicorn 2.0.1 (sim/mcu/CMakeLists.txt).
#include "core/engine_page_locks.h"

namespace {
thread_local std::uint64_t lock_calls = 0;
} // namespace

std::uint64_t tolvenor::mcu::engine_page_lock_calls() { return lock_calls; }

extern "C" {

struct page_collection;

__attribute__((visibility("default"), used)) page_collection *page_collection_lock_arm(void *, std::uint64_t,
                                                                                       std::uint64_t) {
    ++lock_calls;
    return nullptr;
}

__attribute__((visibility("default"), used)) void page_collection_unlock_arm(page_collection *) {}

} // extern "C"
