// Raw render images (.klimg) read from memory by the multithreaded reader:
// the channel data inflate on workers while the file is read on. It must
// agree with the single-threaded reader: the same files read, and the same
// bytes delivered.
#include <cstdio>
#include <cstdlib>

#include "kimage/rifilemt.h"
#include "rawseeds.h"

void kalofuzz::seeds(std::vector<Seed>& out) { rawfuzz::seeds(out); }

namespace {
int readWith(RIFile& reader, kalofuzz::Bytes& bytes, rawfuzz::Receiver& r) {
  PBufStream s;
  s.setBuffer(bytes.data(), static_cast<int>(bytes.size()));
  s.open();
  if (reader.Open(nullptr, &s).getHead()) return 1;
  const int code = reader.Read(&r);
  reader.Close();
  return code;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One reader for the whole run.
  static RIFileMT* reader = new RIFileMT(nullptr, 3);
  kalofuzz::Bytes bytes(data, data + size);
  rawfuzz::Receiver many, one;
  const int code = readWith(*reader, bytes, many);
  RIFile single;
  const int singleCode = readWith(single, bytes, one);
  if (std::getenv("KALO_FUZZ_DEBUG")) std::fprintf(stderr, "codes %d %d\n", code, singleCode);
  kalofuzz::check((code == 0) == (singleCode == 0), "the readers disagree on whether the file reads");
  if (code == 0) kalofuzz::check(many.sum == one.sum, "the readers delivered different bytes");
  return 0;
}
