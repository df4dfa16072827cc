// engine_page_locks.cpp, compiled only against the Unicorn it was written
// for (TOLVENOR_ENGINE_PAGE_LOCKS set, sim/mcu/CMakeLists.txt).
#pragma once

#include <cstdint>

namespace tolvenor::mcu {

// Calls the engine has made to the replacement of page_collection_lock on
// this thread: proof that the replacement is the one reached.
std::uint64_t engine_page_lock_calls();

} // namespace tolvenor::mcu
