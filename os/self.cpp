#include "os/self.hpp"

#include "process_platform.hpp"

namespace os {

int hand_over(const std::filesystem::path& program, const std::vector<std::string>& args,
              const std::vector<std::pair<std::string, std::string>>& added_env) {
  // The same argument vector and environment as a child of the runner gets.
  const Launch launch(program, args, added_env);
  return platform::hand_over(launch);
}

int hand_over(NativeHandle program_file, const std::filesystem::path& program,
              const std::vector<std::string>& args,
              const std::vector<std::pair<std::string, std::string>>& added_env) {
  const Launch launch(program, args, added_env);
  return platform::hand_over_file(launch, program_file);
}

}  // namespace os
