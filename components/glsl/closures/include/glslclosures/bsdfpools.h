// The per-render-thread pools of the closure lists and of each kind of
// closure object. A render thread takes and gives back objects only on the
// pools of its own thread index, without locks; init and freeMem run
// outside the parallel part of a render.
#pragma once

#include "bsdfhelpers/diffusebrdf.h"
#include "carpaint/glossybsdf.h"
#include "glslclosures/bsdflist.h"
#include "glslclosures/closureargs.h"
#include "glslclosures/glossyglass.h"
#include "glslclosures/hairbsdf.h"
#include "glslclosures/lightbsdf.h"
#include "glslclosures/microfacetbsdf.h"
#include "glslclosures/mirrorbrdf.h"
#include "glslclosures/phongbsdf.h"
#include "glslclosures/subsurfacebsdf.h"
#include "kalo/context.h"
#include "kutils/blockpool.h"

namespace KUtils {

class GLSLBSDFPools {
 public:
  static constexpr int kBlockSize = 10;
  template <class T>
  using Pools = PerThreadBlockPool<T, kBlockSize>;

  GLSLBSDFPools() = default;
  GLSLBSDFPools(const GLSLBSDFPools&) = delete;
  GLSLBSDFPools& operator=(const GLSLBSDFPools&) = delete;

  // Drops what an earlier frame left and makes one pool per thread of every
  // kind. maxDepth -1 lets the closures use the renderer's maximum depth.
  void init(int threadCount, int maxDepth);
  void freeMem();
  bool active() const { return lists.hasPools(); }
  int threadCount() const { return lists.getCount(); }

  // A closure object of a kind from the context's thread; the caller sets
  // every field its BSDF reads.
  PoolElement<MyDiffuseBRDF>* takeDiffuse(const KaloContext& rc) { return diffuse.take(threadOf(rc)); }
  PoolElement<PhongBSDF>* takePhong(const KaloContext& rc) { return phong.take(threadOf(rc)); }
  PoolElement<BlinnBSDF>* takeBlinn(const KaloContext& rc) { return blinn.take(threadOf(rc)); }
  PoolElement<WardBSDF>* takeWard(const KaloContext& rc) { return ward.take(threadOf(rc)); }
  PoolElement<CookTorranceBSDF>* takeCookTorrance(const KaloContext& rc) { return cookTorrance.take(threadOf(rc)); }
  PoolElement<GGXBSDF>* takeGGX(const KaloContext& rc) { return ggx.take(threadOf(rc)); }
  PoolElement<MirrorBRDF>* takeMirror(const KaloContext& rc) { return mirror.take(threadOf(rc)); }
  PoolElement<GlossyGlassBRDF>* takeGlass(const KaloContext& rc) { return glass.take(threadOf(rc)); }
  PoolElement<LightBSDF>* takeLight(const KaloContext& rc) { return light.take(threadOf(rc)); }
  PoolElement<MaxHairBSDF>* takeHair(const KaloContext& rc) { return hair.take(threadOf(rc)); }
  PoolElement<GLSLFastSSS2BSDF>* takeSubsurface(const KaloContext& rc) { return subsurface.take(threadOf(rc)); }

  // The closure constructors: each takes an object of its kind from the
  // context's thread, fills every field its BSDF reads from the arguments
  // and the shading point, and appends it to the list. A call without a
  // context or a list throws ExceptionMsg.
  void makeDiffuse(const ClosureArgs& args, float roughness);
  void makePhong(const ClosureArgs& args);
  void makeBlinn(const ClosureArgs& args);
  void makeWard(const ClosureArgs& args);
  void makeCookTorrance(const ClosureArgs& args);
  void makeGGX(const ClosureArgs& args);
  void makeGlass(const ClosureArgs& args, float glossiness, float ior, int subdivisions);
  void makeMirror(const ClosureArgs& args);
  // No normal swap: the record's normal is the point's shading normal.
  void makeLight(const ClosureArgs& args, int backEmission);
  // The record's normal is the hair's shading normal; the colours and the
  // parameters come as the hair natives hand them over.
  void makeHair(const ClosureArgs& args, const GLSLHairColors& colors, const GLSLHairParams& params);
  // Only the record's context and list are read; the phase anisotropy
  // comes already limited to [-0.99, 0.99]. The closure makes the whole
  // list opaque.
  void makeSSS(const ClosureArgs& args, float ior, float phaseG, const Color* scatterRadius, const Color* color);

  // Gives every closure of the list back to the pool of its kind, then the
  // list itself, on the context's thread.
  void freeBSDFList(const KaloContext& rc, GLSLBSDFList* list);

  // Objects of one kind (-1: lists) handed out on thread i and not given
  // back; 0 for kinds this set has no pool of.
  int inUse(int kind, int thread);

  int maxTraceDepth = -1;

 private:
  friend GLSLBSDFList* allocGLSLBSDFList(GLSLBSDFPools& pools, const KaloContext& rc);
  int threadOf(const KaloContext& rc) const;
  void giveBack(int thread, const GLSLClosureRecord& r);
  // The set-up the Blinn, Ward, Cook-Torrance and GGX closures share.
  void fillGlossy(GlossyBSDFBase& b, int kind, const ClosureArgs& args);

  Pools<GLSLBSDFList> lists;
  Pools<MyDiffuseBRDF> diffuse;
  Pools<PhongBSDF> phong;
  Pools<BlinnBSDF> blinn;
  Pools<WardBSDF> ward;
  Pools<CookTorranceBSDF> cookTorrance;
  Pools<GGXBSDF> ggx;
  Pools<MirrorBRDF> mirror;
  Pools<GlossyGlassBRDF> glass;
  Pools<LightBSDF> light;
  Pools<MaxHairBSDF> hair;
  Pools<GLSLFastSSS2BSDF> subsurface;
};

// A reset list from the context's thread, or null when the pools are not
// set up.
GLSLBSDFList* allocGLSLBSDFList(GLSLBSDFPools& pools, const KaloContext& rc);

}  // namespace KUtils
