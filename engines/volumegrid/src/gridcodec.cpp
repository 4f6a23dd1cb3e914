/*
 * Packs one- or three-dimensional float arrays into compact blocks and unpacks them. compress
 * quantises values to integers, takes differences along the axes, shifts the results to start at
 * 0, folds repeats into negative counts and hands the tokens to BitStreamWriter, which uses
 * variable-length codes or, if those don't pay, fixed-width ones. decodeSingle undoes these steps
 * in reverse, so a change on one side needs its counterpart on the other. A zone block is a table
 * of single blocks that decodeZones spreads over worker jobs through zones_. The bit-plane
 * functions at the end are a separate scheme for 32-bit words.
 */
#include "volumegrid/gridcodec.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "controls/bitstreamreader.h"
#include "controls/debuglog.h"

namespace GridCodec {

namespace {

// Frequency tables wider than this are no table a real channel needs; the
// writer refuses them rather than allocate gigabytes.
constexpr std::int64_t kMaxTokenRange = std::int64_t{1} << 30;

// Reads forward through a byte range. A read that doesn't fit returns false and moves nothing;
// memcpy allows values at unaligned addresses.
struct Cursor {
  const std::uint8_t* p;
  std::size_t left;
  bool take(void* out, std::size_t n) {
    if (n > left) return false;
    std::memcpy(out, p, n);
    p += n;
    left -= n;
    return true;
  }
  template <typename T>
  bool get(T& v) {
    return take(&v, sizeof v);
  }
};

template <typename T>
void put(std::vector<std::uint8_t>& out, T v) {
  const std::size_t at = out.size();
  out.resize(at + sizeof v);
  std::memcpy(out.data() + at, &v, sizeof v);
}

int mebibytes(std::uint64_t bytes) { return int(std::min<std::uint64_t>(bytes >> 20, INT32_MAX)); }

// One differencing pass along one axis, or its undoing: along every line
// of the axis, element k (from the pass index + 1 on) less or plus element
// k - 1. Lines are independent; they are walked a plane at a time so that
// the innermost loop runs over neighbouring memory whatever the axis.
void differenceAxis(std::uint32_t* q, const std::int64_t* dims, int n, int axis, int pass, bool undo) {
  // For dims 4, 3, 2 and axis 1 the stride is 4 and the length 3, so highs = 24 / 12 = 2 separate
  // slabs.
  std::int64_t stride = 1;
  for (int a = 0; a < axis; a++) stride *= dims[a];
  const std::int64_t length = dims[axis];
  std::int64_t total = 1;
  for (int a = 0; a < n; a++) total *= dims[a];
  // The test for an empty grid also keeps the division below from dividing by zero.
  if (length <= pass + 1 || total == 0) return;
  const std::int64_t highs = total / (stride * length);
  for (std::int64_t h = 0; h < highs; h++) {
    std::uint32_t* base = q + h * stride * length;
    if (undo) {
      // Undoing runs upwards because it needs the restored element k - 1, while differencing runs
      // downwards because it needs the untouched one: 5, 7, 12 becomes 5, 2, 5 in pass 0, and
      // back. Unsigned wrap-around keeps this exact even when a difference overflows.
      for (std::int64_t k = pass + 1; k < length; k++) {
        std::uint32_t* row = base + k * stride;
        const std::uint32_t* prev = row - stride;
        for (std::int64_t low = 0; low < stride; low++) row[low] += prev[low];
      }
    } else {
      for (std::int64_t k = length - 1; k >= pass + 1; k--) {
        std::uint32_t* row = base + k * stride;
        const std::uint32_t* prev = row - stride;
        for (std::int64_t low = 0; low < stride; low++) row[low] -= prev[low];
      }
    }
  }
}

}  // namespace

// Position of the highest set bit, counted from 1: 0 gives 0, 5 gives 3, 8 gives 4.
int significantBits(std::uint64_t v) {
  int n = 0;
  while (v) {
    n++;
    v >>= 1;
  }
  return n;
}

// Folds repeats: a literal followed by at least minRepeats equal values becomes the literal and a
// negative count. With minRepeats 4, six 7s become 7, -5, while four 7s stay as they are. Input
// must not be negative, or a literal would read as a count. Output may be the input array, since
// writing never gets ahead of reading.
int compressRuns(const std::int32_t* input, std::int32_t* output, int count, int minRepeats) {
  if (count <= 0) return 0;
  int written = 0;
  std::int32_t last = input[0];
  output[written++] = last;
  int same = 0;  // equal values after the last literal
  for (int i = 1; i < count; i++) {
    const std::int32_t v = input[i];
    if (v == last) {
      same++;
      if (same < minRepeats) {
        output[written++] = v;
      } else if (same == minRepeats) {
        // Takes back the minRepeats - 1 copies written so far and puts the count in their place;
        // further repeats just lower it by one.
        written -= minRepeats - 1;
        output[written++] = -minRepeats;
      } else {
        output[written - 1]--;
      }
    } else {
      same = 0;
      last = v;
      output[written++] = v;
    }
  }
  return written;
}

// Writes the low n bits of v, lowest first, into 32-bit words. False means a finished word brought
// the size to the limit; the remaining bits of v are then dropped, so the stream has to be
// abandoned.
bool BitStreamWriter::writeBits(std::uint64_t v, int n) {
  for (int i = 0; i < n; i++) {
    accumulator |= std::uint32_t((v >> i) & 1u) << used;
    if (++used == 32) {
      put(bytes, accumulator);
      accumulator = 0;
      used = 0;
      if (bytes.size() >= limit) return false;
    }
  }
  return true;
}

// A partly filled word goes out whole, its unused high bits zero.
void BitStreamWriter::flush() {
  if (used > 0) put(bytes, accumulator);
  accumulator = 0;
  used = 0;
}

// Starts the stream over with fixed-width tokens and no size limit. The leading byte is the width,
// which is at least 1, where a coded stream has 0; that byte tells the two forms apart. Relies on
// width having been set by encode.
void BitStreamWriter::writeRaw(const std::int32_t* tokens, int count, std::int32_t smallest) {
  bytes.clear();
  accumulator = 0;
  used = 0;
  limit = SIZE_MAX;
  coded = false;
  writeBits(std::uint64_t(width), 8);
  writeBits(std::uint32_t(smallest), 32);
  for (int i = 0; i < count; i++) writeBits(std::uint64_t(std::int64_t(tokens[i]) - smallest), width);
}

// Fills bytes with the token stream and returns its size. 0 means no tokens, a range that is too
// wide, or no memory for the frequencies.
unsigned BitStreamWriter::encode(const std::int32_t* tokens, int count) {
  bytes.clear();
  bytes.reserve(100000);
  accumulator = 0;
  used = 0;
  coded = false;
  symbolCount = 0;
  if (count <= 0) {
    width = 0;
    return 0;
  }
  std::int32_t smallest = tokens[0], largest = tokens[0];
  for (int i = 1; i < count; i++) {
    smallest = std::min(smallest, tokens[i]);
    largest = std::max(largest, tokens[i]);
  }
  const std::int64_t range = std::int64_t(largest) - smallest + 1;
  if (range > kMaxTokenRange) {
    logPrintf("BitStreamWriter: token range %lld too wide\n", static_cast<long long>(range));
    return 0;
  }
  // Wide enough for range itself, so each offset from 0 to range - 1 fits: a range of 8 gives 4
  // bits.
  width = significantBits(std::uint64_t(range));
  const std::uint64_t rawBytes = std::uint64_t(width) * std::uint64_t(count) / 8;
  // Caps the coded attempt near the fixed-width size: 1000 tokens of 5 bits take 625 bytes, so
  // coding is given up at 633.
  limit = std::size_t(rawBytes + 8);

  std::unique_ptr<std::uint32_t[]> freq(new (std::nothrow) std::uint32_t[std::size_t(range)]());
  if (!freq) return 0;
  for (int i = 0; i < count; i++) freq[std::size_t(std::int64_t(tokens[i]) - smallest)]++;
  struct Entry {
    std::uint32_t symbol, frequency;
  };
  std::vector<Entry> table;
  for (std::int64_t s = 0; s < range; s++)
    if (freq[std::size_t(s)]) table.push_back({std::uint32_t(s), freq[std::size_t(s)]});
  // Codes and the written table both follow this order. Symbols enter in ascending order and the
  // stable sort keeps them so among equal frequencies, which makes the result repeatable and puts
  // equal frequencies side by side.
  std::stable_sort(table.begin(), table.end(),
                   [](const Entry& a, const Entry& b) { return a.frequency > b.frequency; });
  const int S = int(table.size());
  symbolCount = S;

  // Codes by the Fano split, the first branch in the lowest bit.
  std::vector<std::uint64_t> codeOf(std::size_t(range), 0);
  std::vector<int> lengthOf(std::size_t(range), 0);
  struct Span {
    int first, count;
    std::uint64_t total, code;
    int depth;
  };
  // Spans still to be split, kept on a stack instead of recursing. Frequencies 5, 3, 2 split into
  // 5 against 3 and 2, then 3 against 2, giving lengths 1, 2, 2 and codes 0, 1, 3. A lone symbol
  // gets length 0, so its tokens take no bits at all.
  std::vector<Span> todo{{0, S, std::uint64_t(count), 0, 0}};
  while (!todo.empty()) {
    const Span s = todo.back();
    todo.pop_back();
    if (s.count == 1) {
      codeOf[table[std::size_t(s.first)].symbol] = s.code;
      lengthOf[table[std::size_t(s.first)].symbol] = s.depth;
      continue;
    }
    const std::uint64_t half = s.total / 2;
    std::uint64_t before = 0, after = 0;
    int e = 0;
    for (; e < s.count; e++) {
      after = before + table[std::size_t(s.first + e)].frequency;
      if (after >= half) break;
      before = after;
    }
    int firstCount = (half - before < after - half) ? e : e + 1;
    std::uint64_t left = (half - before < after - half) ? before : after;
    // Both parts keep at least one symbol; otherwise a span could stay the same size and the loop
    // would not end.
    firstCount = std::clamp(firstCount, 1, s.count - 1);
    if (firstCount != e && firstCount != e + 1) {
      left = 0;
      for (int k = 0; k < firstCount; k++) left += table[std::size_t(s.first + k)].frequency;
    }
    const std::uint64_t bit = s.depth < 64 ? std::uint64_t{1} << s.depth : 0;
    todo.push_back({s.first, firstCount, left, s.code, s.depth + 1});
    todo.push_back({s.first + firstCount, s.count - firstCount, s.total - left, s.code | bit, s.depth + 1});
  }

  std::uint64_t bits = 0;
  for (int i = 0; i < count; i++) bits += std::uint64_t(lengthOf[std::size_t(std::int64_t(tokens[i]) - smallest)]);
  // A cheap estimate with a rough allowance for the table. If it is too hopeful, the limit in
  // writeBits still stops the attempt and the raw form is written.
  bool raw = bits / 8 + std::uint64_t(S) / 4 + 10 > rawBytes;
  if (!raw) {
    coded = true;
    // The table is sorted, so its first frequency is the largest and K bits hold them all.
    const int K = significantBits(table[0].frequency);
    bool ok = writeBits(0, 8) && writeBits(std::uint32_t(S), 32) && writeBits(std::uint32_t(smallest), 32) &&
              writeBits(std::uint64_t(K), 6) && writeBits(std::uint64_t(width), 6);
    for (int i = 0; ok && i < S; i++) {
      // A frequency is written just where it changes: 9, 4, 4 goes out as 1 and 9, 1 and 4, then a
      // lone 0, each followed by its symbol.
      const bool first = i == 0 || table[std::size_t(i)].frequency != table[std::size_t(i - 1)].frequency;
      ok = writeBits(first ? 1 : 0, 1) && (!first || writeBits(table[std::size_t(i)].frequency, K)) &&
           writeBits(table[std::size_t(i)].symbol, width);
    }
    for (int i = 0; ok && i < count; i++) {
      const std::size_t s = std::size_t(std::int64_t(tokens[i]) - smallest);
      ok = writeBits(codeOf[s], lengthOf[s]);
    }
    raw = !ok;
  }
  if (raw) writeRaw(tokens, count, smallest);
  flush();
  return unsigned(bytes.size());
}

template <int N>
SGCompressor<N>::SGCompressor() : MTJobs(nullptr) {}

template <int N>
SGCompressor<N>::~SGCompressor() = default;

// Reads the number of values from a single block's header without decoding it, so that decodeZones
// can check each destination before work starts.
bool singleBlockCount(const std::uint8_t* p, std::size_t size, int dimensions, std::uint64_t& count) {
  Cursor c{p, size};
  std::uint16_t magic = 0;
  std::uint8_t mode = 0;
  if (!c.get(magic) || magic != kSingleBlock || !c.get(mode)) return false;
  if (mode == 0 || mode == 1) {
    std::int32_t n = 0;
    if (!c.get(n) || n < 0) return false;
    count = std::uint64_t(n);
    return true;
  }
  if (mode != 2) return false;
  std::uint64_t total = 1;
  for (int a = 0; a < dimensions; a++) {
    std::int32_t d = 0;
    if (!c.get(d) || d < 0) return false;
    total *= std::uint64_t(d);
    if (total > (std::uint64_t{1} << 40)) return false;
  }
  count = total;
  return true;
}

// Chooses the decoder by the first two bytes and returns 1 or 0. capacity counts floats, not
// bytes; after a 0 the destination may be partly written.
template <int N>
int SGCompressor<N>::decompress(const void* source, std::size_t size, float* values, std::size_t capacity) {
  const auto* p = static_cast<const std::uint8_t*>(source);
  std::uint16_t magic = 0;
  if (!p || size < 2) return 0;
  std::memcpy(&magic, p, 2);
  if (magic == kZoneBlock) return decodeZones(p, size, values, capacity);
  if (magic == kSingleBlock) return decodeSingle(p, size, values, capacity);
  return 0;
}

template <int N>
int SGCompressor<N>::decompress(std::FILE* file, std::size_t size, float* values, std::size_t capacity) {
  if (!file || size < 2) return 0;
  // The bytes the file still holds bound the block before any buffer is
  // made for it (a FIFO or a device has no such bound and is refused).
  struct stat st;
  const long at = std::ftell(file);
  if (at < 0 || fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < at ||
      std::uint64_t(st.st_size - at) < size) {
    logPrintf("SGCompressor: block of %zu bytes past the end of its file\n", size);
    return 0;
  }
  // The mark is read ahead of the rest, so a wrong kind of block is refused before the buffer is
  // allocated. The file position has moved by two bytes then.
  std::uint8_t head[2];
  if (std::fread(head, 1, 2, file) != 2) return 0;
  if (head[0] != (kSingleBlock & 0xff) || head[1] != (kSingleBlock >> 8)) {
    if (head[0] == (kZoneBlock & 0xff) && head[1] == (kZoneBlock >> 8))
      logPrintf("SGCompressor: zone blocks are decoded from memory only\n");
    return 0;
  }
  std::vector<std::uint8_t> block;
  try {
    block.resize(size);
  } catch (const std::bad_alloc&) {
    logPrintf("Can't allocate %d MB for decompression", int(size >> 20));
    return 0;
  }
  block[0] = head[0];
  block[1] = head[1];
  if (std::fread(block.data() + 2, 1, size - 2, file) != size - 2) return 0;
  return decodeSingle(block.data(), size, values, capacity);
}

// Decodes what compress writes: mode 0 holds plain floats, mode 1 one value for all elements, mode
// 2 a quantised grid. Callers have checked the two mark bytes skipped here.
template <int N>
int SGCompressor<N>::decodeSingle(const std::uint8_t* p, std::size_t size, float* values, std::size_t capacity) {
  Cursor c{p + 2, size - 2};
  std::uint8_t mode = 0;
  if (!c.get(mode)) return 0;
  if (mode == 0 || mode == 1) {
    std::int32_t n = 0;
    if (!c.get(n) || n < 0) return 0;
    if (std::size_t(n) > capacity) {
      logPrintf("SGCompressor: block of %d values for a destination of %zu\n", n, capacity);
      return 0;
    }
    if (mode == 0) {
      if (std::size_t(n) * 4 > c.left) return 0;
      return c.take(values, std::size_t(n) * 4) ? 1 : 0;
    }
    float v = 0;
    if (!c.get(v)) return 0;
    std::fill(values, values + n, v);
    return 1;
  }
  if (mode != 2) return 0;
  std::int64_t dims[N];
  std::uint64_t total = 1;
  for (int a = 0; a < N; a++) {
    std::int32_t d = 0;
    if (!c.get(d) || d < 0) return 0;
    dims[a] = d;
    total *= std::uint64_t(d);
    if (total > capacity) {
      logPrintf("SGCompressor: block of more values than its destination's %zu\n", capacity);
      return 0;
    }
  }
  float scale = 0, offset = 0;
  std::int32_t base = 0;
  std::uint8_t passes = 0;
  if (!c.get(scale) || !c.get(offset) || !c.get(base) || !c.get(passes)) return 0;
  if (offset > 0.0f && offset < 1e-20f) offset = 0.0f;
  if (total == 0) return 1;
  std::unique_ptr<std::uint32_t[]> q(new (std::nothrow) std::uint32_t[std::size_t(total)]);
  if (!q) {
    logPrintf("Can't allocate %d MB for decompression", mebibytes(total * 4));
    return 0;
  }
  BitStreamReader reader;
  if (!reader.open(c.p, c.left)) {
    logPrintf("SGCompressor: bit stream header damaged\n");
    return 0;
  }
  // Each distinct token occurs at least once.
  if (reader.isTreeMode() && (reader.symbolCount() < 1 || std::uint64_t(reader.symbolCount()) > total)) {
    logPrintf("SGCompressor: %d symbols for %llu values\n", reader.symbolCount(),
              static_cast<unsigned long long>(total));
    return 0;
  }
  if (!reader.isTreeMode() && (reader.width < 1 || reader.width > 32)) return 0;
  std::size_t i = 0;
  while (i < total) {
    const std::int64_t t = reader.decodeSymbol();
    if (reader.failed()) {
      logPrintf("SGCompressor: bit stream ends after %zu of %llu values\n", i, static_cast<unsigned long long>(total));
      return 0;
    }
    if (t >= 0) {
      // A token of 0 or more is a value, a negative one repeats the value before it: with base 10,
      // tokens 3, -4 give 13 five times.
      q[i++] = std::uint32_t(base) + std::uint32_t(t);
      continue;
    }
    if (i == 0) {
      logPrintf("SGCompressor: a repeat before any value\n");
      return 0;
    }
    std::uint64_t run = std::uint64_t(-t);
    if (run > total - i) {
      logPrintf("DecodeAndExpand - constant sequence longer than expected\n");
      run = total - i;
    }
    for (std::uint64_t k = 0; k < run; k++, i++) q[i] = q[i - 1];
  }
  // Passes are undone last to first, because each later pass starts one element further in. Axis
  // order within a pass doesn't matter, as differences along separate axes commute.
  for (int pass = int(passes) - 1; pass >= 0; pass--)
    for (int a = 0; a < N; a++) differenceAxis(q.get(), dims, N, a, pass, true);
  // Inverse of the scaling in compress: for values from 2 to 4 at 8 bits the scale is 128, so 3 is
  // stored as level 128 and returns as 128 / 128 + 2 = 3.
  const float r = 1.0f / scale;
  for (std::size_t k = 0; k < total; k++) values[k] = float(std::int32_t(q[k])) * r + offset;
  return 1;
}

// Layout: mark, 16-bit zone count, one output offset for each zone in floats, one data offset for
// each in bytes from the end of the table, then the data. Three zones give a table end of 4 + 24 =
// 28. The checks on offsets and counts are done before a zone is decoded.
template <int N>
int SGCompressor<N>::decodeZones(const std::uint8_t* p, std::size_t size, float* values, std::size_t capacity) {
  Cursor c{p + 2, size - 2};
  std::uint16_t z = 0;
  if (!c.get(z)) return 0;
  const std::size_t table = 4 + 8 * std::size_t(z);
  if (table > size) {
    logPrintf("SGCompressor: zone table past the block\n");
    return 0;
  }
  std::vector<std::int32_t> outOffset(z), dataOffset(z);
  for (auto& o : outOffset) c.get(o);
  for (auto& o : dataOffset) c.get(o);
  const std::uint8_t* data = p + table;
  const std::size_t dataSize = size - table;
  zones_.assign(z, ZoneWork{});
  struct Range {
    std::uint64_t first, count;
  };
  std::vector<Range> ranges(z);
  for (int i = 0; i < z; i++) {
    std::uint64_t n = 0;
    if (dataOffset[std::size_t(i)] < 0 || std::size_t(dataOffset[std::size_t(i)]) >= dataSize ||
        outOffset[std::size_t(i)] < 0 || std::size_t(outOffset[std::size_t(i)]) > capacity) {
      logPrintf("SGCompressor: zone %d offset outside the block\n", i);
      return 0;
    }
    const std::uint8_t* zp = data + dataOffset[std::size_t(i)];
    // The table has no sizes, so a zone is given all bytes up to the end of the block and its own
    // header says how much it holds.
    const std::size_t zsize = dataSize - std::size_t(dataOffset[std::size_t(i)]);
    if (!singleBlockCount(zp, zsize, N, n) || n > capacity - std::size_t(outOffset[std::size_t(i)])) {
      logPrintf("SGCompressor: zone %d does not fit its destination\n", i);
      return 0;
    }
    ranges[std::size_t(i)] = {std::uint64_t(outOffset[std::size_t(i)]), n};
    zones_[std::size_t(i)] = {zp, zsize, values + outOffset[std::size_t(i)],
                              capacity - std::size_t(outOffset[std::size_t(i)]), 0};
  }
  // Zones run at once: two that share elements would write them together.
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
  for (std::size_t i = 1; i < ranges.size(); i++)
    if (ranges[i - 1].count && ranges[i].count && ranges[i - 1].first + ranges[i - 1].count > ranges[i].first) {
      logPrintf("SGCompressor: zones overlap\n");
      return 0;
    }
  if (getGlobalThreadManager() && z > 1) {
    // One job per worker, each taking every jobCount-th zone: the result is
    // that of one job per zone without a thread per zone.
    createJobs(-1);
    if (jobCount > 0) {
      run(1, nullptr);
    } else {
      for (ZoneWork& w : zones_) w.result = SGCompressor<N>().decompress(w.data, w.size, w.values, w.capacity);
    }
  } else {
    for (ZoneWork& w : zones_) w.result = SGCompressor<N>().decompress(w.data, w.size, w.values, w.capacity);
  }
  int ok = 1;
  // One failed zone fails the whole block, though the others have already been written to the
  // destination.
  for (const ZoneWork& w : zones_) ok &= w.result;
  zones_.clear();
  return ok;
}

template <int N>
void SGCompressor<N>::execute(Job* job) {
  if (job->passValue != 1) return;
  // With 3 jobs, job 1 takes zones 1, 4, 7 and so on. No two jobs touch the same entry, so results
  // need no lock.
  for (std::size_t i = std::size_t(job->index); i < zones_.size(); i += std::size_t(jobCount)) {
    ZoneWork& w = zones_[i];
    SGCompressor<N> coder;
    // A zone that is itself a zone block would nest jobs: single blocks only.
    std::uint16_t magic = 0;
    std::memcpy(&magic, w.data, w.size >= 2 ? 2 : 0);
    w.result = magic == kSingleBlock ? coder.decompress(w.data, w.size, w.values, w.capacity) : 0;
  }
}

// Leaves the block in output and returns its size, or 0 on failure. bits of at least 1 spreads
// that many bits of levels over the range of the values, smaller bits quantises by step instead,
// and kRawBits or more stores plain floats. A higher passes count takes differences of
// differences.
template <int N>
std::size_t SGCompressor<N>::compress(const float* values, const int dims[N], int bits, float step, int passes) {
  output.clear();
  output.reserve(100000);
  std::int64_t d[N];
  std::uint64_t total = 1;
  for (int a = 0; a < N; a++) {
    d[a] = dims[a] < 0 ? 0 : dims[a];
    total *= std::uint64_t(d[a]);
  }
  if (total > std::uint64_t(INT32_MAX)) return 0;
  const std::int32_t c = std::int32_t(total);
  put(output, kSingleBlock);
  if (bits >= kRawBits) {
    put(output, std::uint8_t(0));
    put(output, c);
    const std::size_t at = output.size();
    output.resize(at + std::size_t(c) * 4);
    if (c) std::memcpy(output.data() + at, values, std::size_t(c) * 4);
    return output.size();
  }
  float lo = c ? values[0] : 0.0f, hi = lo;
  for (std::int32_t k = 0; k < c; k++) {
    const float v = values[k];
    if (!std::isfinite(v)) {
      // A single NaN or infinity sets both bounds to 0, so the whole block is then stored as the
      // constant 0.
      lo = hi = 0.0f;
      break;
    }
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // An empty grid ends here too, since both its bounds are 0; the steps below can count on at
  // least one value.
  if (std::fabs(lo - hi) < 1e-20f) {
    put(output, std::uint8_t(1));
    put(output, c);
    put(output, lo);
    return output.size();
  }
  std::unique_ptr<std::int32_t[]> q(new (std::nothrow) std::int32_t[std::size_t(c)]);
  if (!q) {
    logPrintf("Can't allocate %d MB for compression", mebibytes(std::uint64_t(c) * 4));
    output.clear();
    return 0;
  }
  const float scale = bits >= 1 ? std::ldexp(1.0f, bits) / (hi - lo) : 1.0f / step;
  for (std::int32_t k = 0; k < c; k++) {
    const float level = std::floor((values[k] - lo) * scale + 0.5f);
    // Levels that do not fit 2^30 have no table; refused below.
    q[k] = !(level < 1073741824.0f) ? 1073741824 : level < 0.0f ? 0 : std::int32_t(level);
  }
  put(output, std::uint8_t(2));
  for (int a = 0; a < N; a++) put(output, std::int32_t(d[a]));
  put(output, scale);
  put(output, lo);
  passes = std::clamp(passes, 0, 255);
  // The same buffer seen as unsigned, so that differences wrap instead of overflowing a signed
  // int.
  auto* u = reinterpret_cast<std::uint32_t*>(q.get());
  for (int pass = 0; pass < passes; pass++)
    for (int a = 0; a < N; a++) differenceAxis(u, d, N, a, pass, false);
  std::int64_t smallest = q[0], largest = q[0];
  for (std::int32_t k = 0; k < c; k++) {
    smallest = std::min<std::int64_t>(smallest, q[k]);
    largest = std::max<std::int64_t>(largest, q[k]);
  }
  if (largest - smallest >= kMaxTokenRange) {
    logPrintf("SGCompressor: quantised range too wide for a table\n");
    output.clear();
    return 0;
  }
  const std::int32_t base = std::int32_t(smallest);
  put(output, base);
  put(output, std::uint8_t(passes));
  // Makes the smallest value 0. compressRuns depends on that, because a negative token stands for
  // a repeat.
  for (std::int32_t k = 0; k < c; k++) q[k] -= base;
  // Folded in place. The negative counts widen the token range that encode sees, so a very long
  // run costs a larger frequency table.
  const int tokens = compressRuns(q.get(), q.get(), c, 4);
  BitStreamWriter writer;
  if (!writer.encode(q.get(), tokens)) {
    output.clear();
    return 0;
  }
  output.insert(output.end(), writer.bytes.begin(), writer.bytes.end());
  return output.size();
}

// The member templates are defined here and not in the header, so another dimension has to be
// added to these two to link.
template class SGCompressor<1>;
template class SGCompressor<3>;

// Gathers equal bits together: plane 32 * j + k holds bit k of component j for all n elements, in
// w words. With 40 elements of one component w is 2, and a 5 in element 33 sets bit 1 in words 1
// and 5, the second words of planes 0 and 2.
std::vector<std::uint32_t> transposeBitPlanes(const std::uint32_t* values, std::size_t n, int components) {
  const std::size_t w = (n + 31) / 32;
  std::vector<std::uint32_t> planes(w * std::size_t(components) * 32, 0);
  for (std::size_t i = 0; i < n; i++)
    for (int j = 0; j < components; j++) {
      const std::uint32_t v = values[i * std::size_t(components) + std::size_t(j)];
      for (int k = 0; k < 32; k++)
        if ((v >> k) & 1u) planes[(std::size_t(32 * j + k)) * w + i / 32] |= 1u << (i % 32);
    }
  return planes;
}

// Rebuilds elements rangeStart to rangeEnd - 1 from their planes. Jobs read the same planes but
// write separate elements. runner must be the PRTIN itself, as it arrives as a bare void pointer.
void untransposeBitPlanes(void* runner, Job* job) {
  const PRTIN& r = *static_cast<PRTIN*>(runner);
  const std::size_t w = r.wordsPerPlane;
  for (std::size_t i = job->rangeStart; i < job->rangeEnd; i++)
    for (int j = 0; j < r.components; j++) {
      std::uint32_t v = 0;
      const std::uint32_t* plane = r.planes + std::size_t(32 * j) * w + i / 32;
      for (int k = 0; k < 32; k++) v |= ((plane[std::size_t(k) * w] >> (i % 32)) & 1u) << k;
      r.out[i * std::size_t(r.components) + std::size_t(j)] = v;
    }
}

bool PRTIN::expand(const std::uint32_t* p, std::size_t planeWords, std::uint32_t* o, std::size_t count, int c) {
  if (c <= 0) {
    logPrintf("PRTIN: a channel without components has no bit planes\n");
    return false;
  }
  const std::size_t w = (count + 31) / 32;
  // Divides instead of multiplying, so a large count can't overflow the check. 40 elements of 3
  // components need 2 * 3 * 32 = 192 words.
  if (planeWords / 32 / std::size_t(c) < w) {
    logPrintf("PRTIN: %zu plane words for %zu elements\n", planeWords, count);
    return false;
  }
  // The jobs read these fields, so they are set before any job runs.
  planes = p;
  out = o;
  n = count;
  wordsPerPlane = w;
  components = c;
  createJobs(-1);
  // Without workers the calling thread does the whole range as one job.
  if (jobCount <= 0) {
    Job whole;
    whole.rangeStart = 0;
    whole.rangeEnd = count;
    untransposeBitPlanes(this, &whole);
    return true;
  }
  splitRange(count);
  runFunction(this, untransposeBitPlanes, nullptr);
  return true;
}

}  // namespace GridCodec
