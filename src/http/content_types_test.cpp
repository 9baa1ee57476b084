#include "http/content_types.hpp"

#include <gtest/gtest.h>

namespace vf {
namespace {

TEST(ContentTypeTable, IsSortedWithOneTypePerExtension) {
  const auto table = content_type_table();
  ASSERT_FALSE(table.empty());
  for (std::size_t i = 1; i < table.size(); ++i)
    EXPECT_LT(table[i - 1].extension, table[i].extension) << "at " << table[i].extension;
  for (const auto& e : table) {
    EXPECT_EQ(e.type.find(';'), std::string_view::npos) << e.extension;
    EXPECT_NE(e.type.find('/'), std::string_view::npos) << e.extension;
  }
}

TEST(ContentTypeFor, MapsTheExtensionOfTheName) {
  const struct {
    const char* name;
    const char* type;
  } cases[] = {
      {"song.pro", "application/octet-stream"},
      {"notes.txt", "text/plain; charset=utf-8"},
      {"NOTES.TXT", "text/plain; charset=utf-8"},
      {"data.json", "application/json; charset=utf-8"},
      {"slides.pdf", "application/pdf"},
      {"cover.JPG", "image/jpeg"},
      {"archive.tar.gz", "application/gzip"},  // the archive's type, never a content coding
      {"song.pro.bak", "application/octet-stream"},
      {"no-extension", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {".DS_Store", "application/octet-stream"},
      {".txt", "application/octet-stream"},  // a dot file's name, not an extension
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.name), c.type) << c.name;
}

}  // namespace
}  // namespace vf
