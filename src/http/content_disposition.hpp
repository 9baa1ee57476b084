#pragma once
// The Content-Disposition value that makes a browser save a download under its own name.

#include <string>
#include <string_view>

namespace vf {

// "attachment" with `filename` (one path segment). A name of printable ASCII alone gives only
// filename=, as a token when every character is a token character, else as a quoted-string
// with "\" and '"' escaped. Any other name gives filename= with an ASCII fallback (the name
// after compatibility decomposition, NFKD, with what is still not printable ASCII dropped;
// an empty fallback as "") followed by filename*=UTF-8'' and the name's bytes percent-encoded
// except for attr-char. Control characters count as not printable, so the value never holds
// one. "Песня.pro" gives:
//   attachment; filename=.pro; filename*=UTF-8''%D0%9F%D0%B5%D1%81%D0%BD%D1%8F.pro
std::string content_disposition(std::string_view filename);

}  // namespace vf
