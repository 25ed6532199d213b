#pragma once
// Which keys are held down now, as the application saw their presses and
// releases: the window system answers that question only for the modifiers.
// Tracking starts with the first TrackKeyState (once an application exists).
#include <cstdint>

bool KeyHeld(uint16_t vk);
void TrackKeyState();
