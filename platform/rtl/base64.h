#pragma once
// Base64 with the standard alphabet and "=" fill, no line breaks (RFC 4648).
#include <string>
#include <string_view>

std::string Base64Encode(std::string_view bytes);
