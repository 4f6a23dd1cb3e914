#pragma once
// Plug-in entry points every deliverable exports, and the version word each
// host year expects; the word of the build itself is in
// "max/core/hostversion.h".
#include "win32/types.h"

#define KALO_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

class ClassDesc;

namespace maxsdk {
// Version word reported by LibVersion for each supported host year; 0 for
// any other year.
constexpr ULONG libVersionWord(int year) {
  switch (year) {
    case 2014: return 0x3E802A00u;
    case 2015: return 0x42042C00u;
    case 2016: return 0x46502E00u;
    case 2017: return 0x4A383000u;
    default: return 0u;
  }
}
}  // namespace maxsdk

// Signatures of the entry points, for the host's lookups.
using LibDescriptionFn = const WCHAR* (*)();
using LibNumberClassesFn = int (*)();
using LibClassDescFn = ClassDesc* (*)(int);
using LibVersionFn = ULONG (*)();
using LibInitializeFn = int (*)();
using LibShutdownFn = int (*)();
using CanAutoDeferFn = ULONG (*)();
// The module entry point the host calls after loading a deliverable (and
// before unloading it), as the Windows loader would.
using DllMainFn = BOOL (*)(HINSTANCE hinstDLL, DWORD fdwReason, void* lpvReserved);
