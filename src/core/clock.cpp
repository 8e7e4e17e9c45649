#include "core/clock.h"

namespace core {

const Clock& system_clock() {
  static const SystemClock instance;
  return instance;
}

}  // namespace core
