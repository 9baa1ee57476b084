#include "files/resolve_output_path.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vf {
namespace {

const std::filesystem::path out = "/base/output";

TEST(ResolveOutputPath, NormalisesLexicallyInsideTheFolder) {
  const struct {
    std::string name;
    const char* path;
  } cases[] = {
      {"b.pro", "/base/output/b.pro"},
      {"a/../b.pro", "/base/output/b.pro"},
      {"a//b", "/base/output/a/b"},
      {"a/./b/", "/base/output/a/b"},
      {"./a", "/base/output/a"},
      {"sub/a.pro", "/base/output/sub/a.pro"},
      {"a/b/../../c", "/base/output/c"},
      {".", "/base/output"},
      {"a/..", "/base/output"},
      {"..a", "/base/output/..a"},  // a name that merely begins with two dots
      {"a..", "/base/output/a.."},
      {"my song #1?.pro", "/base/output/my song #1?.pro"},
      {"Песня.pro", "/base/output/Песня.pro"},
  };
  for (const auto& c : cases) {
    auto p = resolve_output_path(out, c.name);
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(p->string(), c.path) << c.name;
  }
}

TEST(ResolveOutputPath, RefusesNamesThatLeaveTheFolder) {
  const std::string refused[] = {
      "..",
      "../x",
      "/x",
      "//x",
      "a/../..",
      "a/b/../../..",
      "a/../../b",
      "./../x",
      "../a/../b",
      std::string("a\0b", 3),
      std::string("a.pro\0", 6),
  };
  for (const auto& name : refused) EXPECT_FALSE(resolve_output_path(out, name)) << name;
}

}  // namespace
}  // namespace vf
