// The renderer's materials as the path core's surfaces: at a hit the
// engine places the hit in one of the render thread's blank contexts of the
// frame, takes the material's BSDF through the hit object's "EXT_BSDF"
// face, and evaluates, samples and weighs with that BSDF's BRDF (densities
// from its value and light multiplier, both ways).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "bptcore/surface.h"
#include "kalo/packetcontexts.h"
#include "kalo/pathscene.h"
#include "kutils/color.h"
#include "kutils/vector.h"

namespace KUtils {
class KaloAtmosphere;
class BRDFSampler;
class BSDFInterface;
class BSDFSampler;
class KaloContext;
class KaloCore;
class Shadeable;
}  // namespace KUtils

namespace KaloBPTracer {

// A leaf of a layered BRDF that makes no choice of its own, picked with the
// number u in [0, 1) (stretched back over [0, 1) for the leaf): each layer
// in turn takes its opaque share of what the layers above let through. Null
// when u falls past every layer; colour and inverse probability of the
// choice multiply into `color` and `inverse`. Layers nested deeper than
// `maxDepth` are not entered.
KUtils::BRDFSampler* chooseSubBRDF(KUtils::BRDFSampler* brdf, float& u, const KUtils::KaloContext& ctx, int depth,
                                   KUtils::Color& color, float& inverse, int maxDepth = 16);

// The leaf of brdf that shades a hit, picked with u in [0, 1): the
// renderer's own choice (chooseRandomSubBRDF, which answers the probability
// of its pick), else for a layered BRDF that makes none chooseSubBRDF. Its
// colour and inverse probability are written to `color` and `inverse`;
// null when nothing is chosen.
KUtils::BRDFSampler* chooseLeafBRDF(KUtils::BRDFSampler* brdf, float& u, const KUtils::KaloContext& ctx,
                                    KUtils::Color& color, float& inverse);

// One hit's BSDF and what the engine chose of it.
class RendererShading final : public bpt::SurfaceShading {
 public:
  bpt::SurfaceEval eval(bpt::Vec3 dir) const override;
  bool sample(float u1, float u2, bpt::SurfaceSample& s) override;
  float survival(bpt::Vec3 sampled) const override;

  KUtils::KaloContext* context = nullptr;
  KUtils::BSDFInterface* face = nullptr;
  KUtils::BSDFSampler* bsdf = nullptr;
  KUtils::BRDFSampler* chosen = nullptr;
  KUtils::Color selectColor{1.0f, 1.0f, 1.0f};
  float selectWeight = 1.0f;
  bpt::Vec3 normal;    // the vertex's: turned to the arriving side as the core turns it
  bpt::Vec3 incoming;  // unit direction of the ray that arrived
  bool diffuse = false;
  // The hit is a vertex of a light's walk: the light arrives along
  // `incoming` and leaves toward the directions asked of it.
  bool onLightPath = false;
  // The lobe's own part is normalised over directions (its value is its
  // multiplier times the density its own sampling draws with): on a
  // light's walk it is read the other way round. Set by probeOwnPart().
  bool ownPartOverDirections = false;
  // Draws one direction by the lobe's own sampling and sets
  // ownPartOverDirections when the density it reports is the one its
  // value gives (or twice it, where the lobe folds directions from under
  // the surface back above it).
  void probeOwnPart();
  // The share of directions drawn from the cosine: 1 for a diffuse lobe, 0
  // for one sampled only by its own sampling, between for a lobe with a
  // diffuse base under a part of its own (a highlight), which is sampled by
  // the mixture of both.
  float diffuseShare = 0.0f;
  // The light multiplier of the part that is not the diffuse base.
  KUtils::Color lobeMult{0.0f, 0.0f, 0.0f};

  // Sets diffuseShare and lobeMult from the chosen lobe's colours.
  void classify();

  // The number the leaf was chosen with and the side whose BRDF it is: a
  // second BSDF of the hit chooses the same leaf with them.
  float choiceNumber = 0.0f;
  int side = 0;
  // On a light's walk: the lobe is read from a second BSDF of the hit, set
  // up for a viewer along each leaving direction. A lobe that reports all
  // of its colour as diffuse is not always the same both ways: a hair's
  // lobes are normalised for the angle it is seen at, so the light it
  // carries from its arrival toward a direction is what a viewer there
  // sees of a light along the arrival, which the BSDF made for the
  // arriving ray does not give. Set by probeReciprocity().
  bool seenFromLeaving = false;
  // Sets seenFromLeaving for a lobe sampled by the cosine that is not a
  // Lambert lobe (its value at two probe directions is not its diffuse
  // colour times their cosines): a Lambert lobe keeps the one BSDF.
  void probeReciprocity();

  // Gives the BSDF back to its material.
  void giveBack();

 private:
  // Per steradian, the density with which the lobe's own sampling is taken
  // to draw dir: its part's value over its light multiplier, which is what
  // a lobe sampled in proportion to its value gives.
  float lobeDensity(bpt::Vec3 dir) const;
  // What the core's value e of a lobe's own part carries, per projected
  // solid angle, toward dir (cosine cosOut) from the light met along the
  // arriving ray (cosine cosIn). See eval().
  float ownPartScale(float cosOut, float cosIn) const;
  // The value (as the BRDF's eval answers it) toward the light's arrival of
  // the same leaf of a second BSDF of this hit set up for a ray arriving
  // along -dir. False when the material gives none.
  bool valueSeenFrom(bpt::Vec3 dir, KUtils::Color& e) const;
};

class RendererSurfaces final : public bpt::SurfaceSource {
 public:
  // Contexts come from the core's render threads (its packet contexts of
  // the frame being rendered): a worker of any index uses those of its index
  // modulo the core's thread count, one pixel at a time (render servers of
  // this process share them with the master's workers).
  explicit RendererSurfaces(KUtils::KaloCore* core);
  ~RendererSurfaces() override;

  // The surface index of a shadeable whose hits hand out BSDFs, -1 for one
  // without (the engine then uses the description it gives).
  int addSurface(KUtils::Shadeable* shadeable);
  // A primitive's tag: its object and face in the renderer's scene.
  int addPrimitive(int object, int face);
  // What hits on object `index` of the renderer's scene tell its shading
  // (its instances, ids and node), as the core's own hits do.
  void setObject(int index, const KUtils::KaloSceneSurface& object);
  bool empty() const { return surfaces.empty() && atmospheres.empty(); }
  // Contexts can be had (the core offers its frame's contexts).
  bool usable() const { return provider != nullptr; }
  // The frame's atmospheres, applied in order along each segment. Not owned.
  void setAtmospheres(const std::vector<KUtils::KaloAtmosphere*>& list) { atmospheres = list; }

  void beginPixel(int threadIndex) override;
  void endPixel(int threadIndex) override;
  // Only with the frame's contexts (a core outside a frame has none).
  bool shades(int threadIndex) const override;
  bpt::SurfaceShading* shade(int threadIndex, const bpt::SurfaceHit& hit) override;
  void release(int threadIndex, bpt::SurfaceShading* s) override;
  bool atmosphere(int threadIndex, bpt::Vec3 from, bpt::Vec3 to, bool leavesScene, bpt::Vec3& passes,
                  bpt::Vec3& added) override;

  // BSDFs taken from the materials and given back so far (tests).
  long long taken() const { return takenCount.load(); }
  long long givenBack() const { return givenCount.load(); }

 private:
  struct Surface {
    KUtils::Shadeable* shadeable;
    KUtils::BSDFInterface* face;
  };
  struct Primitive {
    int object, face;
  };
  struct Object {
    int geomId = -1, renderId = -1, gbufferId = 0;
    void* instance = nullptr;
    PluginBase* shadeInstance = nullptr;
    PluginBase* shadeData = nullptr;
    void* node = nullptr;
  };
  struct Thread {
    std::mutex lock;
    KUtils::KaloContext* lanes[KUtils::KaloPacketContextProvider::kLanes] = {};
    int laneCount = 0;
    RendererShading shadings[KUtils::KaloPacketContextProvider::kLanes];
    int used = 0;
  };
  Thread* threadFor(int threadIndex);

  KUtils::KaloPacketContextProvider* provider = nullptr;
  std::vector<std::unique_ptr<Thread>> threads;
  std::vector<Surface> surfaces;
  std::vector<Primitive> primitives;
  std::vector<Object> objects;
  std::vector<KUtils::KaloAtmosphere*> atmospheres;
  std::atomic<long long> takenCount{0}, givenCount{0};
};

}  // namespace KaloBPTracer
