/*
 * Keeps a pool of closure lists and one of each closure class for every render thread, so that
 * shading reuses objects. A shading point takes a list with allocGLSLBSDFList, the closure
 * constructors fill it with pooled BSDFs, and freeBSDFList returns both. The thread index of the
 * context selects the pool, so init has to come first.
 */
#include "glslclosures/bsdfpools.h"

#include "kutils/exception.h"

namespace KUtils {

void GLSLBSDFPools::init(int threadCount, int maxDepth) {
  maxTraceDepth = maxDepth;
  // Hair closures sample from these; made once per process, before any
  // render thread can shade one.
  buildHairSamplingTables();
  // All pools get the same thread count, because threadOf checks an index against lists alone.
  lists.init(threadCount);
  diffuse.init(threadCount);
  phong.init(threadCount);
  blinn.init(threadCount);
  ward.init(threadCount);
  cookTorrance.init(threadCount);
  ggx.init(threadCount);
  mirror.init(threadCount);
  glass.init(threadCount);
  light.init(threadCount);
  hair.init(threadCount);
  subsurface.init(threadCount);
}

// Frees the pools only; the hair tables belong to the process and stay.
void GLSLBSDFPools::freeMem() {
  lists.freeMem();
  diffuse.freeMem();
  phong.freeMem();
  blinn.freeMem();
  ward.freeMem();
  cookTorrance.freeMem();
  ggx.freeMem();
  mirror.freeMem();
  glass.freeMem();
  light.freeMem();
  hair.freeMem();
  subsurface.freeMem();
}

// With 8 pools the indices 0 to 7 pass and 8 throws.
int GLSLBSDFPools::threadOf(const KaloContext& rc) const {
  const int i = rc.getThreadIndex();
  // A thread the render did not announce would write past the pool table.
  if (i < 0 || i >= lists.getCount())
    throw ExceptionMsg("[GLSLBSDFPools] Render thread index %d outside the %d pools", i, lists.getCount());
  return i;
}

// Returns null when there are no pools, and closure constructors throw on a null list. The reset
// drops the records of the list's previous use.
GLSLBSDFList* allocGLSLBSDFList(GLSLBSDFPools& pools, const KaloContext& rc) {
  if (!pools.lists.hasPools()) return nullptr;
  GLSLBSDFList* list = pools.lists.take(pools.threadOf(rc));
  list->reset();
  return list;
}

// The kind alone tells the real class, and static_cast does not check it, so a record's kind must
// match its object. The casts go through the concrete class because the BSDFSampler base need not
// lie at the start of an object with two bases.
void GLSLBSDFPools::giveBack(int thread, const GLSLClosureRecord& r) {
  switch (r.kind) {
    case closureDiffuse:
      diffuse.giveBack(thread, static_cast<PoolElement<MyDiffuseBRDF>*>(static_cast<MyDiffuseBRDF*>(r.bsdf)));
      break;
    case closurePhong:
      phong.giveBack(thread, static_cast<PoolElement<PhongBSDF>*>(static_cast<PhongBSDF*>(r.bsdf)));
      break;
    case closureBlinn:
      blinn.giveBack(thread, static_cast<PoolElement<BlinnBSDF>*>(static_cast<BlinnBSDF*>(r.bsdf)));
      break;
    case closureWard: ward.giveBack(thread, static_cast<PoolElement<WardBSDF>*>(static_cast<WardBSDF*>(r.bsdf))); break;
    case closureCookTorrance:
      cookTorrance.giveBack(thread,
                            static_cast<PoolElement<CookTorranceBSDF>*>(static_cast<CookTorranceBSDF*>(r.bsdf)));
      break;
    case closureGGX: ggx.giveBack(thread, static_cast<PoolElement<GGXBSDF>*>(static_cast<GGXBSDF*>(r.bsdf))); break;
    case closureMirror:
      mirror.giveBack(thread, static_cast<PoolElement<MirrorBRDF>*>(static_cast<MirrorBRDF*>(r.bsdf)));
      break;
    case closureGlass:
      glass.giveBack(thread, static_cast<PoolElement<GlossyGlassBRDF>*>(static_cast<GlossyGlassBRDF*>(r.bsdf)));
      break;
    case closureLight:
      light.giveBack(thread, static_cast<PoolElement<LightBSDF>*>(static_cast<LightBSDF*>(r.bsdf)));
      break;
    case closureHair:
      hair.giveBack(thread, static_cast<PoolElement<MaxHairBSDF>*>(static_cast<MaxHairBSDF*>(r.bsdf)));
      break;
    case closureSubsurface:
      subsurface.giveBack(thread, static_cast<PoolElement<GLSLFastSSS2BSDF>*>(static_cast<GLSLFastSSS2BSDF*>(r.bsdf)));
      break;
    default:
      // Kinds without a pool here never reach a list.
      break;
  }
}

// Expects a context with the thread index the list was taken under, since everything goes back to
// that thread's pools. The closures go first, as their records are read from the list; once
// returned, the list may be handed out again.
void GLSLBSDFPools::freeBSDFList(const KaloContext& rc, GLSLBSDFList* list) {
  if (!list || !lists.hasPools()) return;
  const int thread = threadOf(rc);
  const int n = list->getClosureCount();
  for (int i = 0; i < n; i++) {
    const GLSLClosureRecord& r = list->record(i);
    if (r.bsdf) giveBack(thread, r);
  }
  lists.giveBack(thread, static_cast<PoolElement<GLSLBSDFList>*>(list));
}

// Kind -1 asks for the lists themselves. Unlike threadOf, a thread out of range gives 0 instead of
// throwing, as does an unknown kind.
int GLSLBSDFPools::inUse(int kind, int thread) {
  if (!lists.hasPools() || thread < 0 || thread >= lists.getCount()) return 0;
  switch (kind) {
    case -1: return lists.getPool(thread).getInUse();
    case closureDiffuse: return diffuse.getPool(thread).getInUse();
    case closurePhong: return phong.getPool(thread).getInUse();
    case closureBlinn: return blinn.getPool(thread).getInUse();
    case closureWard: return ward.getPool(thread).getInUse();
    case closureCookTorrance: return cookTorrance.getPool(thread).getInUse();
    case closureGGX: return ggx.getPool(thread).getInUse();
    case closureMirror: return mirror.getPool(thread).getInUse();
    case closureGlass: return glass.getPool(thread).getInUse();
    case closureLight: return light.getPool(thread).getInUse();
    case closureHair: return hair.getPool(thread).getInUse();
    case closureSubsurface: return subsurface.getPool(thread).getInUse();
    default: return 0;
  }
}

}  // namespace KUtils
