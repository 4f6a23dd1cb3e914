// Bit streams of integer symbols (fixed-width and weighted-tree headers)
// decoded from memory and from a file holding the same bytes: both must
// agree, stay inside what the stream holds and never follow a missing node.
#include <cstdio>
#include <vector>

#include "controls/bitstreamreader.h"
#include "kalofuzz.h"

namespace {

class Bits {
 public:
  // Appends the low n bits of v, lowest first, filling each byte from bit 0 and starting a new one
  // when the last is full. From a byte boundary, 11 and then 4 in six bits each give 0x0B and
  // 0x01: the two low bits of 4 finish the first byte.
  void put(std::uint64_t v, int n) {
    for (int i = 0; i < n; i++) {
      if (used % 8 == 0) bytes.push_back(0);
      if ((v >> i) & 1) bytes.back() = static_cast<unsigned char>(bytes.back() | (1u << (used % 8)));
      used++;
    }
  }
  kalofuzz::Bytes bytes;
  long long used = 0;
};

}  // namespace

void kalofuzz::seeds(std::vector<Seed>& out) {
  Bits fixed;
  fixed.put(6, 8);
  fixed.put(static_cast<std::uint32_t>(-4), 32);
  for (int v : {11, 4, 63, 1, 5, 9, 2}) fixed.put(static_cast<unsigned>(v), 6);
  out.push_back({"fixed", fixed.bytes});
  Bits tree;
  tree.put(0, 8);
  tree.put(4, 32);
  tree.put(static_cast<std::uint32_t>(-1), 32);
  tree.put(8, 6);
  tree.put(8, 6);
  const int weights[] = {1, 2, 0, 4};
  for (int i = 0; i < 4; i++) {
    tree.put(1, 1);
    tree.put(static_cast<unsigned>(weights[i]), 8);
    tree.put(static_cast<unsigned>(i * 3), 8);
  }
  // Only the low three bits of each product are kept, so 37 adds 5 and 74 adds 2.
  for (int i = 0; i < 40; i++) tree.put(static_cast<unsigned>(i * 37), 3);
  out.push_back({"tree", tree.bytes});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1 << 16)) return 0;
  constexpr int kCount = 4096;
  BitStreamReader mem;
  const bool memOpened = mem.open(data, size);
  // Both arrays start at zero, so comparing them whole also works for entries that neither decode
  // wrote.
  std::vector<std::int32_t> a(kCount, 0);
  const int na = memOpened ? DecodeAndExpand(mem, a.data(), kCount, 0) : 0;

  FILE* f = std::fopen(kalofuzz::asFile(data, size), "rb");
  if (!f) return 0;
  BitStreamReader file;
  const bool fileOpened = file.open(f);
  std::vector<std::int32_t> b(kCount, 0);
  const int nb = fileOpened ? DecodeAndExpand(file, b.data(), kCount, 0) : 0;
  // The reader was opened on this handle, so it is closed only once decoding is done.
  std::fclose(f);

  kalofuzz::check(memOpened == fileOpened, "memory and file disagree on the header");
  kalofuzz::check(na == nb && a == b, "memory and file decode differently");
  // The check before this one ties nb to na, so testing na covers both.
  kalofuzz::check(na >= 0 && na <= kCount, "decoded more values than asked");
  return 0;
}
