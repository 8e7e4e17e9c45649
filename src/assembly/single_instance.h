#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One running instance per user: the first launch listens on a Unix socket in the runtime folder; a
// later launch hands its arguments and working directory to it and ends.
namespace assembly {

using SecondInstanceHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;

class SingleInstance {
 public:
  enum class Role { primary, secondary };

  // Becomes the primary instance (listening), or, when one is running, delivers args/cwd to it and
  // answers secondary. The handler runs on the listener's own thread.
  static std::unique_ptr<SingleInstance> acquire(const std::filesystem::path& socket_path,
                                                 const std::vector<std::string>& args, const std::string& cwd,
                                                 SecondInstanceHandler handler, Role& role);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  struct Impl;
  explicit SingleInstance(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace assembly
