#pragma once
// Base64 (RFC 4648, with padding) for headers such as HTTP Basic authorisation.
#include <string>
#include <string_view>

std::string Base64Encode(std::string_view bytes);
// The bytes of a standard Base64 text ("=" padding, blanks and line breaks
// skipped); raises EConvertError on any other character.
std::string Base64Decode(std::string_view text);
