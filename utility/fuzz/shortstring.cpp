// Short strings read back from memory streams: the bytes are a stream's
// content, read as a sequence of short strings into buffers of exactly the
// size each operation promises to respect (the first byte picks the
// capacities), once from a fixed buffer and once from a chunked stream.
#include <cstring>
#include <memory>

#include "kalofuzz.h"
#include "kutils/memorystream.h"

namespace {

void readAll(PStream& s, std::uint16_t capacity, int chunk) {
  std::unique_ptr<char[]> big(new char[65535]);
  for (int i = 0; i < 64; i++) {
    int got = 0;
    if ((i + chunk) % 2 == 0) {
      std::uint16_t length = 0;
      const int r = s.readShortString(big.get(), length, got);
      if (r != 0) return;
      kalofuzz::check(got == length + 2, "readShortString counts bytes it did not read");
    } else {
      std::unique_ptr<char[]> small(new char[capacity]);
      std::uint16_t cap = capacity;
      const int r = s.readShortStringZ(small.get(), cap, got);
      if (r != 0) return;
      if (capacity == 0) {
        kalofuzz::check(cap == 0, "readShortStringZ took a text into no room");
        continue;
      }
      kalofuzz::check(cap < capacity && small[cap] == 0, "readShortStringZ left its text unterminated");
      kalofuzz::check(std::strlen(small.get()) <= cap, "readShortStringZ text longer than its length");
    }
  }
}

}  // namespace

void kalofuzz::seeds(std::vector<Seed>& out) {
  const char* texts[] = {"", "a", "RGB color", "a longer text of some sixty bytes, to pass small capacities"};
  PMemStream s(16);
  for (const char* t : texts) {
    int written = 0;
    s.writeShortString(t, static_cast<std::uint16_t>(std::strlen(t)), written);
  }
  Bytes all(static_cast<std::size_t>(s.getSize()));
  PBufStream copy;
  copy.setBuffer(all.data(), static_cast<int>(all.size()));
  s.writeTo(&copy);
  for (unsigned char capacity : {0, 1, 8, 200}) {
    kalofuzz::Bytes seed{capacity};
    seed.insert(seed.end(), all.begin(), all.end());
    out.push_back({"strings_" + std::to_string(capacity), seed});
    // Cut inside the last string.
    seed.resize(seed.size() - 5);
    out.push_back({"strings_cut_" + std::to_string(capacity), std::move(seed)});
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  const std::uint16_t capacity = data[0];
  kalofuzz::Bytes content(data + 1, data + size);

  PBufStream fixed;
  fixed.setBuffer(content.data(), static_cast<int>(content.size()));
  readAll(fixed, capacity, 0);

  PMemStream chunked(1 + data[0] % 61);
  int written = 0;
  if (!content.empty()) chunked.write(content.data(), static_cast<int>(content.size()), written);
  chunked.seek(0);
  readAll(chunked, capacity, 1);
  return 0;
}
