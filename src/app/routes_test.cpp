#include "app/routes.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/route_table.hpp"
#include "app/shipped_settings.hpp"
#include "support/temp_dir.hpp"

namespace vf {
namespace {

// Starts nothing: these tests only build the router and ask it for the page.
class no_launcher final : public process_launcher {
 public:
  result<run_ending> run_captured_into(const std::vector<std::string>&, output_sink&, output_sink&,
                                       std::size_t) override {
    return refusal{"not expected"};
  }
  result<int> run_inherited(const std::vector<std::string>&) override {
    return refusal{"not expected"};
  }
  result<void> start_detached(const std::vector<std::string>&, child_streams) override {
    return refusal{"not expected"};
  }
  result<std::optional<int>> run_inherited_within(const std::vector<std::string>&,
                                                  std::chrono::milliseconds) override {
    return refusal{"not expected"};
  }
};

class ProgramRouter : public testing::Test {
 protected:
  test::temp_dir dir_;
  settings cfg_ = make_settings(dir_.path());
  no_launcher launcher_;
};

TEST_F(ProgramRouter, ServesItsTable) {
  const auto r = make_routes(cfg_, "key", launcher_);
  request req;
  req.method = "GET";
  req.target = "/";
  req.headers = {{"Host", "127.0.0.1:5050"}};
  EXPECT_EQ(r->dispatch(req, 5050).status, 200);
}

// A route added to the table but not bound would answer 404 without a word; building the
// router stops instead, naming it.
TEST_F(ProgramRouter, RefusesATableRouteWithoutAHandler) {
  std::vector<route> table(route_table().begin(), route_table().end());
  table.push_back({"export", "GET", "/export", false, true, nullptr});
  try {
    make_routes(cfg_, "key", launcher_, table);
    ADD_FAILURE() << "a router with an unbound route was built";
  } catch (const std::logic_error& e) {
    EXPECT_NE(std::string(e.what()).find("export"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace vf
