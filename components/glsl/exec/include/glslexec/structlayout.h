// The two byte layouts of struct values the built-ins read and write. The
// machine's: members one after the other on 4-byte boundaries (vec2/3/4 take
// 8, 12, 16 bytes, mat3 36, mat4 64). The natives': every vector member
// starts on a 16-byte boundary and takes 16 bytes, a mat3 is three 16-byte
// columns; scalars take 4 bytes on 4-byte boundaries.
#pragma once

#include <cstring>
#include <vector>

namespace KUtils {

enum class StructLayout { Machine, Native };

// Byte offsets of members of the given GLSL type codes.
std::vector<int> memberOffsets(const int* typeCodes, int count, StructLayout layout);
// Total size (the end of the last member).
int structSize(const int* typeCodes, int count, StructLayout layout);

// A struct value in either layout, read member by member.
class StructReader {
 public:
  StructReader(const void* data, const int* typeCodes, int count, StructLayout layout)
      : bytes(static_cast<const unsigned char*>(data)), offsets(memberOffsets(typeCodes, count, layout)) {}
  float getFloat(int member, int component = 0) const { return get<float>(member, component); }
  int getInt(int member, int component = 0) const { return get<int>(member, component); }

 private:
  template <class T>
  T get(int member, int component) const {
    T v;
    std::memcpy(&v, bytes + offsets[member] + 4 * component, sizeof v);
    return v;
  }
  const unsigned char* bytes;
  std::vector<int> offsets;
};

}  // namespace KUtils
