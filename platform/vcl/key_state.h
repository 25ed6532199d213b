#pragma once
// Which keys are held down now, as the application saw their presses and
// releases: the window system answers that question only for the modifiers.
// Tracking starts with the first TrackKeyState (once an application exists).
#include <cstdint>

bool KeyHeld(uint16_t vk);
void TrackKeyState();

// The user's actions on the screens, counted: each key press and each press
// of a mouse button (a click that moves the focus counts once, from the
// focus change on, which comes before its press). What the user presses on a
// message box answers it and is no action of its own. Counting starts with
// the first call (once an application exists); a work told to the user once
// per action compares the numbers.
uint32_t UserAction();
