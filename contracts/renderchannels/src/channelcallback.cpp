#include "kalo/channels/channelcallback.h"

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
  unsigned char* p = static_cast<unsigned char*>(pixels);
  for (int i = 0; i < count; i++, p += size) std::memcpy(p, empty, static_cast<size_t>(size));
}

void ChannelCallbackBase::initData(void*, int) {}
void ChannelCallbackBase::setValue(void*, const void*) {}
void ChannelCallbackBase::accumulate(void*, const void*, const float*, int, int) {}
void ChannelCallbackBase::scale(void*, const float*, int) {}
void ChannelCallbackBase::setColor(void*, const float*) {}
void ChannelCallbackBase::applyColorMapping(void*, Fragment*, ColorMapper*, int, double, void*) {}

}  // namespace KUtils
