// The image player's reader of the frame buffer's shared-memory blocks
// (readBlock), on a block holding any bytes: a block it takes gives exactly
// the pixels its header names, one it refuses says why.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "kalofuzz.h"
#include "kutils/byteorder.h"
#include "kutils/ipc.h"

// The player itself, its entry point renamed: one implementation.
#define main playerMain
#include "../main.cpp"
#undef main

void kalofuzz::seeds(std::vector<Seed>& out) {
  for (const auto& [w, h] : {std::pair<int, int>{3, 2}, {1, 1}, {0, 0}}) {
    const std::size_t pixels = static_cast<std::size_t>(w) * h;
    Bytes b(kHeaderBytes + 5 * pixels, 0);
    KUtils::storeLE32(&b[0], kMagic);
    KUtils::storeLE32(&b[8], kHeaderBytes);
    KUtils::storeLE32(&b[12], static_cast<std::uint32_t>(w));
    KUtils::storeLE32(&b[16], static_cast<std::uint32_t>(h));
    KUtils::storeLE32(&b[20], kHeaderBytes);
    KUtils::storeLE32(&b[24], static_cast<std::uint32_t>(kHeaderBytes + 4 * pixels));
    KUtils::storeLE32(&b[32], 7);
    for (std::size_t i = 0; i < pixels; i++) {
      KUtils::storeLE32(&b[kHeaderBytes + 4 * i], static_cast<std::uint32_t>(0x9AB6AD00u + i * 4100));
      b[kHeaderBytes + 4 * pixels + i] = static_cast<unsigned char>(40 * i);
    }
    out.push_back({"block_" + std::to_string(w) + "x" + std::to_string(h), b});
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string name = "kalofuzz_player_" + std::to_string(getpid());
  // The frame buffer's side: a block of the input's bytes (at least the
  // header's room, zeros after the input).
  const int bytes = static_cast<int>(std::max<std::size_t>(std::min<std::size_t>(size, 1 << 24), kHeaderBytes));
  KUtils::SharedMemory writer(name.c_str(), bytes, 0);
  if (!writer.isValid() || !writer.getData()) kalofuzz::fail("cannot make the shared block");
  std::memset(writer.getData(), 0, static_cast<std::size_t>(bytes));
  std::memcpy(writer.getData(), data, std::min<std::size_t>(size, static_cast<std::size_t>(bytes)));
  Block b;
  std::string why;
  if (readBlock(name, b, why)) {
    const std::size_t pixels = static_cast<std::size_t>(b.width) * b.height;
    kalofuzz::check(b.color.size() == pixels && b.alpha.size() == pixels, "a block read with other pixels than named");
    kalofuzz::check(kHeaderBytes + 5 * pixels <= static_cast<std::size_t>(bytes), "a block read past its end");
  } else {
    kalofuzz::check(!why.empty(), "a block refused without a reason");
  }
  return 0;
}
