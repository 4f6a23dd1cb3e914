#include "kalo/channelsink.h"

#include "kalo/fragment.h"

namespace KUtils {

namespace {
// Channel types that hold at least three floats.
bool holdsColor(int type) { return type == 2 || type == 5 || type == 6; }
}  // namespace

int RenderChannelSink::wants(int alias) const { return frag && frag->getValuePtr(alias) != nullptr; }

void* RenderChannelSink::slot(int alias) const { return frag ? frag->getValuePtr(alias) : nullptr; }

void RenderChannelSink::write(int alias, const Color& c) const { write(alias, c, 1.0f); }

void RenderChannelSink::write(int alias, const Color& c, float alpha) const {
  if (!frag) return;
  // Four floats, so that channels holding a colour with alpha read no
  // further than what is given.
  float v[4] = {c.r, c.g, c.b, alpha};
  frag->setValue(alias, v);
}

void RenderChannelSink::write(int alias, float value) const {
  if (!frag) return;
  float v[4] = {value, value, value, value};
  frag->setValue(alias, v);
}

void RenderChannelSink::writeFloats(int alias, const float* values, int n) const {
  if (!frag || !values || n <= 0) return;
  // A channel's handler reads as many bytes as its type holds (at most 16),
  // or a longer record of its own; a zero-padded copy keeps it inside.
  float buf[16] = {};
  for (int i = 0; i < n && i < 16; i++) buf[i] = values[i];
  frag->setValue(alias, buf);
}

void RenderChannelSink::add(int alias, const Color& c) const {
  if (!frag || alias <= 10 || !types || alias >= RenderChannelTypes::kAliases || !holdsColor(types->byAlias[alias]))
    return;
  float* p = static_cast<float*>(frag->getValuePtr(alias));
  if (!p) return;
  p[0] += c.r;
  p[1] += c.g;
  p[2] += c.b;
}

void RenderChannelSink::writeFloatsByIndex(int index, const float* values, int n) const {
  if (!frag || !values || n <= 0 || index < 0 || (types && index >= types->count)) return;
  if (!frag->getValuePtrByIndex(index)) return;
  float buf[16] = {};
  for (int i = 0; i < n && i < 16; i++) buf[i] = values[i];
  frag->setValueByIndex(index, buf);
}

void RenderChannelSink::addByIndex(int index, const Color& c) const {
  if (!frag || !types || index < 0 || index >= types->count || !types->byIndex || !holdsColor(types->byIndex[index]))
    return;
  float* p = static_cast<float*>(frag->getValuePtrByIndex(index));
  if (!p) return;
  p[0] += c.r;
  p[1] += c.g;
  p[2] += c.b;
}

}  // namespace KUtils
