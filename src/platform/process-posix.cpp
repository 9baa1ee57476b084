#include "platform/process.hpp"

namespace vf {

namespace {

class posix_launcher final : public process_launcher {
 public:
  result<process_output> run_captured(const std::vector<std::string>&) override {
    return refusal{"not built yet"};
  }
  result<int> run_inherited(const std::vector<std::string>&) override {
    return refusal{"not built yet"};
  }
};

}  // namespace

process_launcher& system_process_launcher() {
  static posix_launcher launcher;
  return launcher;
}

}  // namespace vf
