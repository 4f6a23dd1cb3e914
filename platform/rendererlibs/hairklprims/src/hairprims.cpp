// A stand-in of the maker's hair-primitive library: it exports the eight
// names, keeps the path of the hair data file it is given, and makes render
// instances that, each frame, read their hair system (by index) from that
// file and render its strands through the renderer's hair tree
// (strandinstance.h).
//
// Misbehaving on request, for the binding's tests: a build with
// HAIRPRIMS_OMIT_RELEASEDRA leaves the last name out; a negative hair index
// makes the constructors answer none, and -3 makes them throw.
#include <stdexcept>
#include <string>

#include "hairklprims/hairprimsapi.h"
#include "strandinstance.h"

#define HAIRPRIMS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::u16string draPath;

KUtils::KRenderInstance* make(int index, const HairInstanceParams* p, int mtl, bool moving) {
  if (index == -3) throw std::runtime_error("hair system not in the DRA file");
  if (index < 0 || !p) return nullptr;
  return new HairPrims::StrandInstance(index, *p, mtl, moving);
}

}  // namespace

const std::u16string& HairPrims::draFilePath() { return draPath; }

HAIRPRIMS_EXPORT std::intptr_t createHairVoxelPrimitive(std::intptr_t) { return 0; }
HAIRPRIMS_EXPORT std::intptr_t createHairVoxelPrimitives(std::intptr_t, std::intptr_t, std::intptr_t) { return 0; }
HAIRPRIMS_EXPORT std::intptr_t createHairStaticRenderInstance(std::intptr_t) { return 0; }
HAIRPRIMS_EXPORT std::intptr_t importDRA(std::intptr_t) { return 0; }
HAIRPRIMS_EXPORT void setDRA(const WCHAR* path) { draPath = path ? path : u""; }
HAIRPRIMS_EXPORT KUtils::KRenderInstance* createHairStaticRenderInstanceByID(int index, const HairInstanceParams* p,
                                                                             int mtl) {
  return make(index, p, mtl, false);
}
HAIRPRIMS_EXPORT KUtils::KRenderInstance* createHairMovingRenderInstanceByID(int index, const HairInstanceParams* p,
                                                                             int mtl) {
  return make(index, p, mtl, true);
}
#if !defined(HAIRPRIMS_OMIT_RELEASEDRA)
HAIRPRIMS_EXPORT void releaseDRA() { draPath.clear(); }
#endif

// What a test asks of the library it bound (not one of the eight).
HAIRPRIMS_EXPORT const WCHAR* hairPrimsDRAPath() { return draPath.c_str(); }
HAIRPRIMS_EXPORT int hairPrimsInstanceOf(KUtils::KRenderInstance* inst, int* index, HairInstanceParams* p, int* mtl) {
  auto* f = dynamic_cast<HairPrims::MadeFrom*>(inst);
  if (!f) return 0;
  *index = f->hairIndex;
  *p = f->params;
  *mtl = f->materialOverride;
  return f->movingHair ? 2 : 1;
}
