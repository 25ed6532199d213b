#pragma once
// Decimal text of integers for the JSON writer: the digit count first, one
// allocation at the final length, digits filled from the right two at a time.
#include <cstdint>
#include <string>

// Sets Result to the decimal text of Value (reusing Result's storage) and returns it.
std::string& FastIntToStr(int32_t Value, std::string& Result);
std::string& FastInt64ToStr(int64_t Value, std::string& Result);
// Writes the text of Value at Out (room for 20 characters) and returns its length.
int FastInt64ToChars(int64_t Value, char* Out);
