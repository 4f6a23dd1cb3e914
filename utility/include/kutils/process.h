#pragma once
// Starting and ending other programs.
//
// The argument table is handed to the started program as its argument
// vector, element by element: no shell runs and nothing is joined into a
// command line, so an argument that holds blanks or quotes reaches the
// program as one argument, unchanged.
#include <cstdint>

#include "kutils/charstring.h"
#include "kutils/table.h"
#include "win32/types.h"

namespace KUtils {

enum SpawnFlags {
  SPAWN_WAIT = 1,         // wait until the program ends and report its exit code
  SPAWN_REPORT_PID = 2,   // without SPAWN_WAIT: report the started program's process id
  SPAWN_QUOTE_ARGS = 16,  // keep every argument whole (always the case here; see spawnProcess)
};

// Starts program (a path; the search path is not consulted) with args as its
// whole argument vector, the first element by convention the program's name.
// Results: 0 started (and, with SPAWN_WAIT, ended); -1 not found or not an
// executable; -2 argument list too long; -3 out of memory; -4 any other
// failure, including a null or empty program, an empty table or an empty
// first argument. With SPAWN_WAIT the exit code goes to *outValue (128 plus
// the signal number for a program ended by a signal); with SPAWN_REPORT_PID
// alone the process id does. On failure *outValue is left untouched.
int spawnProcess(const char* program, const Table<CharString>& args, int flags, int* outValue);

// Ends the process with that id at once. 0 terminated; -1 no such process
// (ids that name a process group or every process are refused the same
// way); -2 access denied; -3 terminating failed otherwise.
int killProcess(DWORD processId);

DWORD getCurrentProcessId();

// Starts a thread running start(argument). The result is the thread's
// handle (its pthread_t), 0 on failure; join it to release it. The thread's
// system id goes to *threadId when given. stackSize 0 takes the default;
// security and creationFlags have no meaning here.
using ThreadStartRoutine = unsigned (*)(void*);
std::uintptr_t beginThread(void* security, unsigned stackSize, ThreadStartRoutine start, void* argument,
                           unsigned creationFlags, unsigned* threadId);

}  // namespace KUtils
