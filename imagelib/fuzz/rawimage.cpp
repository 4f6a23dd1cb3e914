// Raw render images (.klimg) read from memory on one thread: the whole file
// through the receiver, then the tag list and every payload by random
// access.
#include <memory>

#include "rawseeds.h"

void kalofuzz::seeds(std::vector<Seed>& out) { rawfuzz::seeds(out); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kalofuzz::Bytes bytes(data, data + size);
  {
    PBufStream s;
    s.setBuffer(bytes.data(), static_cast<int>(bytes.size()));
    s.open();
    RIFile f;
    if (f.Open(nullptr, &s).getHead()) return 0;
    rawfuzz::Receiver r;
    f.Read(&r);
    f.Close();
  }
  {
    PBufStream s;
    s.setBuffer(bytes.data(), static_cast<int>(bytes.size()));
    s.open();
    RIFile f;
    if (f.Open(nullptr, &s).getHead()) return 0;
    int types = 0;
    if (f.loadTagList(&types) == 0) {
      for (int i = 0; i < f.getTagCount(); i++) {
        const std::int64_t n = f.getTagDataSize(i);
        kalofuzz::check(n >= 0 && n <= static_cast<std::int64_t>(size), "a tag larger than its file");
        std::unique_ptr<unsigned char[]> payload(new unsigned char[static_cast<std::size_t>(n) + 1]);
        f.readTagData(i, payload.get());
      }
    }
    f.Close();
  }
  return 0;
}
