#pragma once

#include <memory>
#include <mutex>

namespace summary::summary_engine {

class ModelManager;

// Filled by the start-up initialisation or on first use.
struct ModelManagerState {
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  std::shared_ptr<ModelManager> manager;
};

}  // namespace summary::summary_engine
