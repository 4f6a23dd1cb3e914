#pragma once
// What every fuzz target shares. A target defines LLVMFuzzerTestOneInput
// and kalofuzz::seeds; the seeds are made by our own writers whenever the
// corpus is laid out (`fuzz_<name> --write-seeds DIR`), so no input file is
// kept anywhere.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kalofuzz {

using Bytes = std::vector<unsigned char>;

struct Seed {
  std::string name;
  Bytes bytes;
};

// The target's seed inputs.
void seeds(std::vector<Seed>& out);

// What a target does once before its first input (loading a plug-in
// folder), outside the time an input may take; a target with such work
// defines it.
[[gnu::weak]] void setUp();

// A findings-only check: aborts (the fuzzer keeps the input) when a reader
// broke a promise that no sanitizer sees, such as a round trip that
// changed what was read.
[[noreturn]] void fail(const char* what);
inline void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

// The bytes as a path to a file holding them, for readers that take a
// path; one file per process, rewritten on every call.
const char* asFile(const std::uint8_t* data, std::size_t size);

// The bytes of a seed file a library's own writer made, and the file
// removed: most seeds are written that way.
Bytes takeFile(const std::string& path);

}  // namespace kalofuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
