#pragma once
// Two-digit years in dates read from text. With a window W above 0 a year
// "yy" is the one of the hundred years from (current year - W) that ends in
// yy; with 0 it is in the current century. Process-wide, 0 at start; screens
// set 50.
#include <cstdint>

int32_t GetTwoDigitYearWindow();
void SetTwoDigitYearWindow(int32_t window);
int ExpandTwoDigitYear(int year, int current_year, int32_t window);
