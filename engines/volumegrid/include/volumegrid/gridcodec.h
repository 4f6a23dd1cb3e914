// The channel codec of grid cache frames. A float array is stored as a
// single block (magic 0xFC01: raw floats, one constant, or values quantised,
// differenced along each axis, run coded and written as an entropy-coded or
// fixed-width integer bit stream) or as a zone block (magic 0xFC02: single
// blocks, each filling its own range of the output, decoded in parallel).
// Particle channels may also be stored as transposed bit planes.
//
// Decoders are handed the block's byte size and the destination's element
// count: a block asking for more elements than the destination holds, a
// stream cut short, a run before any value, a zone outside its block or two
// zones writing the same elements are refused with a log line and write
// nothing (a run longer than the elements left fills them and is kept, as
// the writers of these blocks do).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "controls/mtjobs.h"

namespace GridCodec {

constexpr std::uint16_t kSingleBlock = 0xFC01;
constexpr std::uint16_t kZoneBlock = 0xFC02;
// The quantisation width from which floats are stored unchanged.
constexpr int kRawBits = 20;

// Number of bits needed for v (0 for 0).
int significantBits(std::uint64_t v);

// The run layer: a literal followed by minRepeats or more equal values
// becomes the literal and -r (r the copies after it); shorter runs stay
// literals. In place is allowed. Answers the token count.
int compressRuns(const std::int32_t* input, std::int32_t* output, int count, int minRepeats = 4);

// Writes integer tokens as a bit stream (fixed width, or the Fano-coded
// table layout when that is smaller); the reader is BitStreamReader.
class BitStreamWriter {
 public:
  // Answers the number of bytes written (always whole 32-bit words); 0 when
  // the tokens' value range is too wide for a table (more than 2^30) or
  // the table cannot be allocated.
  unsigned encode(const std::int32_t* tokens, int count);
  // Appends the low n bits of v (n at most 64), least significant first;
  // false once the output reached its limit.
  bool writeBits(std::uint64_t v, int n);
  void flush();

  std::vector<std::uint8_t> bytes;
  std::size_t limit = SIZE_MAX;
  // For tests: the layout the last encode chose and its header values.
  bool coded = false;
  int width = 0;
  int symbolCount = 0;

 private:
  void writeRaw(const std::int32_t* tokens, int count, std::int32_t smallest);
  std::uint32_t accumulator = 0;
  int used = 0;
};

// The codec over N dimensions (3: grid channels, 1: flat arrays). One
// object serves one thread at a time; its zone jobs persist between calls.
template <int N>
class SGCompressor : public MTJobs {
 public:
  SGCompressor();
  ~SGCompressor() override;
  const char* getName() override { return "SGCompressor"; }
  void execute(Job* job) override;

  // Decodes the block of `size` bytes into `values` (room for `capacity`
  // floats). 1 on success, 0 otherwise (see the file comment).
  int decompress(const void* source, std::size_t size, float* values, std::size_t capacity);
  // The same for a block of `size` bytes at the file's position (the
  // position moves past what was read). A file holds single blocks only:
  // a zone block's offsets address memory. A size past the file's end is
  // refused before anything is allocated.
  int decompress(std::FILE* file, std::size_t size, float* values, std::size_t capacity);

  // Appends one single block of the floats to `output` and answers the
  // output's size in bytes; 0 when it cannot (work array or table
  // unavailable), the output then empty. bits >= 20: raw floats; bits >= 1:
  // 2^bits levels over the value range; otherwise levels `step` apart.
  std::size_t compress(const float* values, const int dims[N], int bits, float step, int passes);

  std::vector<std::uint8_t> output;

 private:
  int decodeSingle(const std::uint8_t* p, std::size_t size, float* values, std::size_t capacity);
  int decodeZones(const std::uint8_t* p, std::size_t size, float* values, std::size_t capacity);

  struct ZoneWork {
    const std::uint8_t* data;
    std::size_t size;
    float* values;
    std::size_t capacity;
    int result;
  };
  std::vector<ZoneWork> zones_;
};

// The element count a single block declares (its header only); false when
// the header is cut short or invalid.
bool singleBlockCount(const std::uint8_t* p, std::size_t size, int dimensions, std::uint64_t& count);

// Bit planes of particle channels: `components` 32-bit values per element,
// n elements; plane 32 j + k holds bit k of component j of every element in
// ceil(n / 32) words. `planes` must hold that many words.
std::vector<std::uint32_t> transposeBitPlanes(const std::uint32_t* values, std::size_t n, int components);

// The job that turns planes back into interleaved values on the worker
// pool ("MT PRTIN"). False (logged) for 0 components or too few plane words.
class PRTIN : public MTJobs {
 public:
  const char* getName() override { return "MT PRTIN"; }
  bool expand(const std::uint32_t* planes, std::size_t planeWords, std::uint32_t* out, std::size_t n, int components);

  const std::uint32_t* planes = nullptr;
  std::uint32_t* out = nullptr;
  std::size_t n = 0;
  std::size_t wordsPerPlane = 0;
  int components = 0;
};
void untransposeBitPlanes(void* runner, Job* job);

}  // namespace GridCodec
