#pragma once
// Trace logs: one text file per category and hour in the trace folder beside the
// host program, guarded per category by a named mutex shared between processes;
// lines are appended, and a full file is set aside under a lock on the file
// itself, so writers that share no mutex lose no line either.
#include <cstdint>
#include <string>

class IorvContext;

// The single entry point. Level 0 is always written; higher levels only inside
// a broker context whose log level admits them. A dropped line is not reported.
void WriteLog(int level, const std::string& text, const std::string& category);
// Whether a line of the level would be written now: a caller spares building
// a text no one reads.
bool LogAdmits(int level);

// Start-up and unload of the trace logs (from the library's start-up list).
// Start-up computes the folder (creating trace/ when missing) and the limits.
void InitTraceLogs();
void DoneTraceLogs();

// The broker's context of the current call, or null; set by the start-up when
// the bridge library offers it.
using TGetContextFunc = IorvContext* (*)();
void SetTraceContextProvider(TGetContextFunc get_context);

// Limits (bytes): the cap of one file and the floor of a category's budget.
// Defaults 52428800 and 10485760; tests lower them.
void SetTraceLimits(uint32_t size_limit, uint32_t min_budget);
// The folder the files go to, with a trailing "/".
std::string TraceFolder();
