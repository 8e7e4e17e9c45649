#pragma once

namespace app {
class CommandRegistry;
}  // namespace app

namespace webhooks {

void register_webhook_commands(app::CommandRegistry& registry);

}  // namespace webhooks
