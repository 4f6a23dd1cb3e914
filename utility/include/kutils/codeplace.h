// Where a function's code is placed: the render touches a few kilobytes of
// code per sample, and every line of it that a rare branch shares with the
// common path is a line the instruction cache holds for nothing.
#pragma once

// A function off the hot path (a rare branch, set-up, an error path): built
// for size, placed apart from the hot code (.text.unlikely) and never
// inlined into its caller. A branch that calls one is taken as rare, so the
// caller's common path stays straight: `if (rare) return coldHelper(...)`.
#define KALO_COLD [[gnu::cold, gnu::noinline]]
