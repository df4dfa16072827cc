// Unicorn 2.0.1 keeps no dirty-memory bitmap: every RAM page counts as
// holding translated code, so every guest store to SRAM runs the engine's
// code-invalidation path. That path first builds a "page collection" (a
// tree allocated and freed per store) only to lock pages, and page locks do
// nothing in Unicorn (one thread per engine). These two definitions take
// the place of the library's through its PLT: the invalidation itself still
// runs, without the allocations. Unicorn dropped the collection upstream for
// the same reason (unicorn-engine/unicorn#1838).
#include <cstdint>

extern "C" {

struct page_collection;

__attribute__((visibility("default"), used)) page_collection *page_collection_lock_arm(void *, std::uint64_t,
                                                                                       std::uint64_t) {
    return nullptr;
}

__attribute__((visibility("default"), used)) void page_collection_unlock_arm(page_collection *) {}

} // extern "C"
