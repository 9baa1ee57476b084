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

// A program in a Mac application bundle keeps its output folder and converter beside the
// bundle, never inside it; anywhere else beside its own file.
TEST(Settings, BaseFolderIsBesideTheProgramOrItsBundle) {
  struct row {
    const char* program;
    const char* base;
  };
  const row rows[] = {
      {"/Users/me/Applications/Versefold Web/Versefold → ProPresenter Web.app/Contents/MacOS/versefold-web",
       "/Users/me/Applications/Versefold Web"},
      {"/home/me/.local/lib/versefold-web/versefold-web", "/home/me/.local/lib/versefold-web"},
      // only the whole layout NAME.app/Contents/MacOS counts
      {"/x/Tool.app/Contents/versefold-web", "/x/Tool.app/Contents"},
      {"/x/Tool/Contents/MacOS/versefold-web", "/x/Tool/Contents/MacOS"},
      {"/x/Tool.app/contents/MacOS/versefold-web", "/x/Tool.app/contents/MacOS"},
      {"/x/Tool.app/Contents/Resources/versefold-web", "/x/Tool.app/Contents/Resources"},
  };
  for (const row& r : rows) EXPECT_EQ(base_dir_of(r.program), r.base) << r.program;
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
