#pragma once
// Channel descriptors of shade-map fragments: where a channel lies in a
// fragment and the accessors chosen once from its type and size, so that no
// caller tests a type per value. Half channels convert by the format's own
// rule: subnormal halves read as zero, and floats round half up in
// magnitude to halves without producing subnormals.
#include <cstdint>
#include <string>

namespace Shmap {

float halfToFloat(std::uint16_t h);
std::uint16_t floatToHalf(float f);
// The float whose bits are one further from zero (zero gives the smallest
// positive subnormal; NaN and +inf stay).
float nextFloatAbove(float v);

}  // namespace Shmap

// Read side: one per channel of an opened map. Every accessor takes the
// channel's bytes (fragment + offset).
struct ShmapChannelInfo {
  std::string name;
  int alias = 0;
  int type = 0;
  int size = 0;
  int offset = 0;
  bool usable = false;
  float (*getScalar)(const void* field) = nullptr;
  float (*getComponent)(const void* field, int component) = nullptr;
  void (*getColor)(const void* field, float out[3]) = nullptr;
  void (*getVec2)(const void* field, float out[2]) = nullptr;
  std::int32_t (*getInt)(const void* field) = nullptr;
  void (*getVec3)(const void* field, float out[3]) = nullptr;
  // Every component as float (an integer channel copies its integer).
  void (*getValue)(const void* field, void* out) = nullptr;

  ShmapChannelInfo();
  // Fills every field; ones gives the defaults of oneChannel (the synthetic
  // opacity channels) instead of zeroChannel's.
  void setup(const char* channelName, int alias, int type, int size, int offset, bool ones = false);
};

// Substitutes for a missing channel: type 0, size 0, offset 0.
const ShmapChannelInfo& zeroChannel();
const ShmapChannelInfo& oneChannel();

// Write side: one per channel a writer declares. The name is the caller's.
struct ShmapOutChannel {
  const char* name = "";
  int alias = 0;
  int type = 0;
  int size = 0;
  int offset = 0;
  void (*setFloat)(void* field, float v) = nullptr;
  void (*setComponent)(void* field, int component, float v) = nullptr;
  void (*setColor)(void* field, const float in[3]) = nullptr;
  void (*setVec2)(void* field, const float in[2]) = nullptr;
  void (*setInt)(void* field, std::int32_t v) = nullptr;
  void (*setVec3)(void* field, const float in[3]) = nullptr;
  void (*setValue)(const void* in, void* field) = nullptr;
  void (*setScaled)(float weight, const void* in, void* field) = nullptr;

  ShmapOutChannel();
  void setup(const char* channelName, int alias, int type, int size, int offset);
};
