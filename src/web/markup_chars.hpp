#pragma once
// Where the characters that HTML escaping changes lie in a text.

namespace vf {

// The first of & < > " ' in [p, end), or `end` when there is none. Any thread may call it.
const char* next_markup(const char* p, const char* end);

}  // namespace vf
