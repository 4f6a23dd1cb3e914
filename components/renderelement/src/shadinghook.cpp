/*
 * Puts an element's part into a renderer's shading sequence and takes it out again. A sequence
 * with a registry gets a list entry; otherwise the shader slot is swapped, and the displaced
 * shader is kept for shadeBefore to run and unhook to restore. The sequence pointer outlives
 * unhook, which is what lets again repeat the hook.
 */
#include "renderelement/shadinghook.h"

#include <algorithm>

#include "kalo/core.h"
#include "kalo/ids.h"
#include "kalo/render.h"

namespace KaloElements {

namespace {
KUtils::KaloIntersectionShaderRegistry* listsOf(KUtils::KaloSequenceData* seq) {
  return static_cast<KUtils::KaloIntersectionShaderRegistry*>(
      seq->getInterface(int(KUtils::ids::kIntersectionShaderRegistry)));
}
}  // namespace

KUtils::KaloSequenceData* sequenceOf(KUtils::KaloRenderChannelRegistry* registry) {
  auto* core = dynamic_cast<KUtils::KaloCore*>(registry);
  return core ? core->getSequenceData() : nullptr;
}

void ShadingHook::hook(KUtils::KaloSequenceData* seq, KUtils::KaloAfterShadeCallback* part,
                       KUtils::KaloIntersectionShader* shader) {
  if (!seq) return;
  if (on && seq != sequence) unhook(part, shader);
  sequence = seq;
  on = true;
  if (KUtils::KaloIntersectionShaderRegistry* lists = listsOf(seq)) {
    if (std::find(lists->afterShade.begin(), lists->afterShade.end(), part) == lists->afterShade.end())
      lists->afterShade.push_back(part);
    return;
  }
  // Recording the shader as its own predecessor would make shadeBefore call back into it without
  // end.
  if (seq->intersectionShader == shader) return;
  previous = seq->intersectionShader;
  seq->intersectionShader = shader;
}

void ShadingHook::again(KUtils::KaloAfterShadeCallback* part, KUtils::KaloIntersectionShader* shader) {
  if (sequence && !on) hook(sequence, part, shader);
}

void ShadingHook::unhook(KUtils::KaloAfterShadeCallback* part, KUtils::KaloIntersectionShader* shader) {
  if (!sequence || !on) return;
  on = false;
  if (KUtils::KaloIntersectionShaderRegistry* lists = listsOf(sequence))
    lists->afterShade.erase(std::remove(lists->afterShade.begin(), lists->afterShade.end(), part),
                            lists->afterShade.end());
  // The slot is given back only while it still holds this shader, so one installed later is not
  // overwritten.
  if (sequence->intersectionShader == shader) sequence->intersectionShader = previous;
  previous = nullptr;
}

void ShadingHook::shadeBefore(KUtils::KaloContext& rc) {
  if (previous)
    previous->shade(rc);
  else
    KUtils::KaloIntersectionShader().shade(rc);
}

}  // namespace KaloElements
