/*
 * Multiplies the system's page count by its page size, widening both first so 32-bit longs cannot
 * overflow.
 */
#include "core/system_memory.h"

#include <unistd.h>

namespace core {

std::uint64_t physical_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

}  // namespace core
