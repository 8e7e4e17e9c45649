#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace app {
class AppHandle;
}

namespace parvolen::modules {

// What the loop remembers of the inbox between polls: the last unread total and the conversations already
// announced. Forgotten while no account is stored, so the first poll after a sign-in is silent.
class InboxPoll {
 public:
  void poll(app::AppHandle& app);

 private:
  std::optional<std::uint32_t> last_total_;
  std::set<std::string> seen_;
};

// Every module view's queued notifications, through the page bridge.
void drain_notifications(app::AppHandle& app);

}  // namespace parvolen::modules
