#pragma once
// The debug log file of the control utilities. Its path is a setting of the
// plug-in that compiles the utilities in; while it is empty nothing is
// written.

// Appends one formatted message to the log file. A format that begins with
// '#' writes the message without the '#' to the file and the whole message
// (at most 1023 characters) to the debugger output. Safe from any thread.
void logPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// With a null path answers the current path (empty when none). Otherwise
// stores the path (UTF-8), with `truncate` creates or empties the file, and
// answers the stored path. The answer stays valid until the next change.
const char* setDebugLogPath(const char* path, int truncate);
