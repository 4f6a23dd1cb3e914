#include "kalo/channels/channelcallback.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace KUtils {

ChannelCallbackBase::ChannelCallbackBase(int type_, int alias_, const char* name_, int flags_)
    : type(type_), alias(alias_), flags(flags_), hasName(name_ != nullptr) {
  std::memset(name, 0, sizeof(name));
  if (name_) std::strncpy(name, name_, sizeof(name) - 1);
  std::memset(empty, 0, sizeof(empty));
}

void ChannelCallbackBase::setEmptyValue(const void* value) {
  std::memcpy(empty, value, static_cast<size_t>(channelTypeSize(type)));
}

void ChannelCallbackBase::clear(void* pixels, int count) {
  const int size = channelTypeSize(type);
  if (!pixels || size == 0) return;
  if (count <= 0) return;
  // The first pixel from the empty value, then what is done so far copied
  // after itself, doubling: a few long copies instead of one short copy a
  // pixel (every bucket's buffers are cleared so).
  unsigned char* p = static_cast<unsigned char*>(pixels);
  std::memcpy(p, empty, static_cast<size_t>(size));
  for (std::int64_t done = 1; done < count;) {
    const std::int64_t n = std::min<std::int64_t>(done, count - done);
    std::memcpy(p + done * size, p, static_cast<size_t>(n * size));
    done += n;
  }
}

void ChannelCallbackBase::initData(void*, int) {}
void ChannelCallbackBase::setValue(void*, const void*) {}
void ChannelCallbackBase::accumulate(void*, const void*, const float*, int, int) {}
void ChannelCallbackBase::scale(void*, const float*, int) {}
void ChannelCallbackBase::setColor(void*, const float*) {}
void ChannelCallbackBase::applyColorMapping(void*, Fragment*, ColorMapper*, int, double, void*) {}

}  // namespace KUtils
