#pragma once
// Base64 (RFC 4648, with padding) for headers such as HTTP Basic authorisation.
#include <string>
#include <string_view>

std::string Base64Encode(std::string_view bytes);
