#pragma once
// The one easing curve of the client's animations (cross-fades, spinners):
// cubic in and out over `duration`, from `begin` by `change`.
double EaseInOutCubic(double t, double duration, double begin, double change);
