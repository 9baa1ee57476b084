#include "http/content_disposition.hpp"

#include <gtest/gtest.h>

namespace vf {
namespace {

TEST(ContentDisposition, WritesTheNameInTheFormItNeeds) {
  const struct {
    std::string name;
    const char* value;
  } cases[] = {
      {"song.pro", "attachment; filename=song.pro"},
      {"a!#$%&'*+-.^_`|~1.pro", "attachment; filename=a!#$%&'*+-.^_`|~1.pro"},
      {"my song.pro", "attachment; filename=\"my song.pro\""},
      {"say \"hi\"\\now.pro", "attachment; filename=\"say \\\"hi\\\"\\\\now.pro\""},
      {"a;b=c.pro", "attachment; filename=\"a;b=c.pro\""},
      {"Песня.pro",
       "attachment; filename=.pro; filename*=UTF-8''%D0%9F%D0%B5%D1%81%D0%BD%D1%8F.pro"},
      {"Песня", "attachment; filename=\"\"; filename*=UTF-8''%D0%9F%D0%B5%D1%81%D0%BD%D1%8F"},
      // Decomposition keeps the base letters; the ligature and the full-width digit fold too.
      {"Café ﬁnal ２.pro",
       "attachment; filename=\"Cafe final 2.pro\"; "
       "filename*=UTF-8''Caf%C3%A9%20%EF%AC%81nal%20%EF%BC%92.pro"},
      {"my песня's #1.pro",
       "attachment; filename=\"my 's #1.pro\"; "
       "filename*=UTF-8''my%20%D0%BF%D0%B5%D1%81%D0%BD%D1%8F%27s%20#1.pro"},
      // A control character never reaches the header as it is.
      {"line\nbreak.pro", "attachment; filename=linebreak.pro; filename*=UTF-8''line%0Abreak.pro"},
      {"", "attachment; filename=\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(content_disposition(c.name), c.value) << c.name;
}

}  // namespace
}  // namespace vf
