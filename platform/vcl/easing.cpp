/*
 * Both halves of the curve meet at `begin + change / 2`, at half of `duration`.
 */
#include "platform/vcl/easing.h"

double EaseInOutCubic(double t, double duration, double begin, double change) {
  double s = t / (duration / 2);
  if (s < 1) return change / 2 * s * s * s + begin;
  s -= 2;
  return change / 2 * (s * s * s + 2) + begin;
}
