#pragma once
// A stream over a gzip file whose content starts with the 13-byte signature
// "PZFILESTREAM\0": the container of the older shade-map layouts. Positions
// callers see count from the byte after the signature. The gzip layer reads
// uncompressed files as they are, so such a file with the signature is
// recognised too.
#include <cstdint>

#include "kimage/filestream.h"

class PZFileStream : public PFileStream {
 public:
  static constexpr int kSignatureSize = 13;
  static const unsigned char kSignature[kSignatureSize];

  PZFileStream();
  ~PZFileStream() override;

  int open() override;
  int close() override;
  int flush() override;
  int write(const void* data, int size, int& written) override;
  int writeString(const char* text) override;
  int read(void* data, int size, int& read) override;
  int seek(std::int64_t position) override;
  int seekRelative(std::int64_t delta) override;
  int seekToEnd(std::int64_t) override { return -1; }
  std::int64_t getSize() override { return -1; }
  int truncate() override { return -1; }
  std::int64_t tell() override;
  int eof() override;
  int isOpen() override { return openCount; }

  int openFile(const char* name, std::uint32_t access, std::uint32_t shareMode, std::uint32_t openMode) override;
  std::int64_t fileSize(const char*) override { return -1; }
  int setFileInfo(const char* name, std::uint32_t access, std::uint32_t shareMode, std::uint32_t openMode) override;
  int create(const char*, int) override { return -1; }
  // flags bit 0: append to an existing file, no signature; otherwise create
  // or empty the file and write the signature.
  int openForWriting(const char* name, int flags);

 private:
  int openMode(const char* mode, bool checkSignature);

  char name[260];
  std::uint32_t accessMask;
  std::uint32_t share;
  std::uint32_t creation;
  void* gz;  // gzFile
};

// 1 when the file's first 13 content bytes are the signature.
int isPZFileStream(const char* fileName);
