#include "app/shipped_settings.hpp"

#include <gtest/gtest.h>

namespace vf {
namespace {

TEST(Settings, DerivesPathsFromTheBaseFolder) {
  settings s = make_settings("/opt/vf");
  EXPECT_EQ(s.OUTPUT_DIR, "/opt/vf/output");
  EXPECT_EQ(s.SCRIPT_PATH, "/opt/vf/versefold_propresenter_mvp.py");
  EXPECT_EQ(page_address(s), "http://127.0.0.1:5050");
  EXPECT_EQ(s.APP_TITLE, "Versefold → ProPresenter Web");
}

TEST(Settings, FallbackKeyIsRandomPerStart) {
  settings a = make_settings("/x");
  settings b = make_settings("/x");
  EXPECT_EQ(a.FALLBACK_SECRET_KEY.size(), 32u);
  EXPECT_NE(a.FALLBACK_SECRET_KEY, b.FALLBACK_SECRET_KEY);
}

TEST(Settings, SigningKeyComesFromTheEnvironmentUnlessEmpty) {
  settings s = make_settings("/x");
  EXPECT_EQ(signing_key(s, "from-env"), "from-env");
  EXPECT_EQ(signing_key(s, ""), s.FALLBACK_SECRET_KEY);
  EXPECT_EQ(signing_key(s, nullptr), s.FALLBACK_SECRET_KEY);
}

}  // namespace
}  // namespace vf
