#pragma once

#include <cstdint>

namespace core {

// The machine's physical memory in bytes (sysconf); 0 when the system does not tell.
std::uint64_t physical_memory_bytes();

}  // namespace core
