#pragma once
// Text for a developer watching the process: written to stderr when
// ORV_DEBUG_OUTPUT is set, dropped otherwise.
#include <string>

void OutputDebugString(const std::string& text);
// Whether OutputDebugString writes anything: a caller spares building a text
// that would be dropped.
bool DebugOutputOn();

// Called inside a catch block whose exception must not reach the caller (a
// destructor, a library entry, a thread's loop): tells what is dropped there,
// as "Where: message".
void OutputDroppedException(const std::string& where) noexcept;
