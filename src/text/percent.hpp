#pragma once
// The pieces of percent escapes shared by the path and the form body.

namespace vf {

// The value of one hexadecimal digit, either case; -1 for any other character.
int hex_digit_value(char c);

}  // namespace vf
