#pragma once
// The machine's load average (1, 5 and 15 minutes) as /proc/loadavg gives it,
// printed beside every figure: the machine is shared, and a figure means
// little without the load it was taken under.
#include <cstdio>
#include <string>

inline std::string LoadAverage() {
  double one = 0, five = 0, fifteen = 0;
  FILE* f = std::fopen("/proc/loadavg", "r");
  if (!f) return "load average unknown";
  const int got = std::fscanf(f, "%lf %lf %lf", &one, &five, &fifteen);
  std::fclose(f);
  if (got != 3) return "load average unknown";
  char text[80];
  std::snprintf(text, sizeof text, "load average %.2f %.2f %.2f", one, five, fifteen);
  return text;
}
