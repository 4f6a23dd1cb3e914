// The scene the path core traces: spheres and parallelograms with diffuse,
// mirror and glass materials; rectangle and disc area lights, point, spot
// and distant lights and an environment of one colour or a map of
// directions; and a camera with a thin lens and a shutter. The engine sees it only through the operations below,
// which are what the path core needs of a renderer: first hits, occlusion,
// emission sampling with its densities, direct-light densities, and the
// camera's rays and projections.
#pragma once

#include <cstdint>
#include <vector>

#include "bptcore/surface.h"
#include "bptcore/vec3.h"

namespace bpt {

enum class MaterialKind { kDiffuse, kMirror, kGlass };

struct Material {
  MaterialKind kind = MaterialKind::kDiffuse;
  Vec3 color{0.8f, 0.8f, 0.8f};
  float ior = 1.5f;
  // Stochastic pass-through: a share of the walks that reach the surface
  // go on as if it were not there.
  float transparency = 0.0f;
  // Glass: the medium inside the closed surface, what it takes out of the
  // light per scene unit (absorption and scattering); 0 a clear medium.
  Vec3 extinction{0, 0, 0};
  bool hasMedium() const { return extinction.x > 0 || extinction.y > 0 || extinction.z > 0; }
  // What passes through `length` of the medium.
  Vec3 transmittance(float length) const;
  // The surface's shading comes from the scene's surface source (its index
  // there) instead of the kind above; -1 for none.
  int surface = -1;
};

enum class LightKind { kArea, kPoint, kEnvironment, kSpot, kDistant };

// Light flags the strategies test.
constexpr int kLightDeltaPosition = 2;
constexpr int kLightInfinite = 4;

struct Light {
  LightKind kind = LightKind::kArea;
  // Area: a one-sided parallelogram p + s·e1 + t·e2 emitting along e1 × e2;
  // a disc: the ellipse about p with half-axes e1 and e2 (at right angles).
  Vec3 p, e1, e2;
  bool disc = false;
  // Area, environment: radiance; point and spot: intensity; distant:
  // irradiance on a surface facing it.
  Vec3 radiance{1, 1, 1};
  // Spot: the unit axis it shines along, full within cosHot of it, falling
  // smoothly to nothing at cosFall. Distant: the unit direction its light
  // travels.
  Vec3 axis{0, 0, -1};
  float cosHot = 1.0f, cosFall = -1.0f;
  // Environment: radiance times the map's cell toward a direction (columns
  // of longitude atan2(y, x), rows of equal bands of z from +z down); no
  // map: radiance alone.
  std::vector<Vec3> map;
  int mapWidth = 0, mapHeight = 0;
  std::vector<std::int32_t> channels;  // render channel ids
  // An area, point or spot light that moves over an open shutter goes this
  // far from where it stands at the opening (p) to where it stands at the
  // close, along a straight line, and turns by turnAngle radians about the
  // unit turnAxis through its centre (pivot()) as it goes, evenly over the
  // shutter (the right-handed way about the axis).
  Vec3 motion{0, 0, 0};
  Vec3 turnAxis{0, 0, 1};
  float turnAngle = 0.0f;
  Vec3 offsetAt(float time) const { return motion * time; }
  bool turns() const { return kind != LightKind::kEnvironment && kind != LightKind::kDistant && turnAngle != 0.0f; }
  bool moves() const { return motion.x != 0.0f || motion.y != 0.0f || motion.z != 0.0f || turns(); }
  // The centre it turns about, where it stands at the opening.
  Vec3 pivot() const;
  // A direction of the light at the opening as it points at `time`, and
  // back.
  Vec3 turn(Vec3 v, float time) const;
  Vec3 unturn(Vec3 v, float time) const;
  // A point of the light at the opening where it stands at `time`, and
  // back.
  Vec3 placeAt(Vec3 x, float time) const;
  Vec3 atOpening(Vec3 x, float time) const;
  int flags() const {
    return kind == LightKind::kPoint || kind == LightKind::kSpot            ? kLightDeltaPosition
           : kind == LightKind::kEnvironment || kind == LightKind::kDistant ? kLightInfinite
                                                                            : 0;
  }
  // Lights no ray can meet: the position or the direction is a delta.
  bool delta() const { return kind == LightKind::kPoint || kind == LightKind::kSpot || kind == LightKind::kDistant; }
  // The spot's cone factor along unit direction d from the light (1 for
  // other lights).
  float cone(Vec3 d) const;
  // Solid-angle density of the spot's emission directions (uniform within
  // its fall-off cone).
  float coneDensity() const;
  // The environment's radiance arriving from unit direction w (toward the
  // environment).
  Vec3 environmentRadiance(Vec3 w) const;
};

struct Hit {
  float t = 0;
  Vec3 p, n;  // n: geometric normal, facing where the primitive faces
  int material = -1;
  int light = -1;  // an emitter surface: the light's index
  int tag = -1;    // the primitive's tag (Scene::addTriangle, addSphere)
  // A triangle's barycentrics of its second and third corners (0 for other
  // shapes).
  float u = 0, v = 0;
};

// A renderer's camera whose lens or image the thin lens below cannot stand
// for (an opening drawn from a bitmap or squeezed, rays bent by
// distortion): the eye's rays are its own rays, and the light's walks reach
// the image through them.
class CameraRays {
 public:
  virtual ~CameraRays() = default;
  // The camera's ray through image point (sx, sy) in pixels at `time` (0
  // the shutter's opening, 1 its close) from lens numbers u1, u2 in
  // [0, 1): its origin, unit direction and what it carries (the opening's
  // tint, vignetting). False when the camera gives no ray there. Called
  // from every render thread at once.
  virtual bool ray(double sx, double sy, float time, float u1, float u2, Vec3& origin, Vec3& direction,
                   Vec3& weight) const = 0;
};

struct Camera {
  Vec3 position{0, 0, 0};
  Vec3 forward{0, 0, -1};
  Vec3 up{0, 1, 0};
  float fovRadians = 0.8f;  // horizontal
  int width = 64, height = 64;
  // A thin lens: rays leave a disc of this diameter about the position, at
  // right angles to forward, and meet again on the plane focusDistance
  // ahead (depth of field); 0 a pinhole.
  float aperture = 0.0f;
  float focusDistance = 1.0f;
  // The opening's shape: a disc (0), or a regular polygon of this many
  // blades (2 to 20) inscribed in the aperture's circle, its first corner
  // bladeRotation radians from `right` toward `trueUp`.
  int blades = 0;
  float bladeRotation = 0.0f;
  // An open shutter: every pixel sample is taken at a time in [0, 1) drawn
  // over it, when the camera stands at position + motion · time; closed,
  // every sample at time 0.
  bool shutterOpen = false;
  Vec3 motion{0, 0, 0};
  // An orthographic camera: rays parallel to forward from a film through
  // `position` at right angles to it, filmWidth scene units across the
  // image's width (no lens, `rays` unused). Its rays' density is then per
  // unit of film area, not per steradian: the image point fixes the
  // origin, and the direction is the same for all.
  bool orthographic = false;
  float filmWidth = 1.0f;
  // The renderer's own camera, when the thin lens cannot stand for it (not
  // owned; null: the thin lens). The frame and lens above then only guide
  // the search for the image point a lens point sees a world point at.
  const CameraRays* rays = nullptr;
  // Derived frame, set by prepare() (with the lens shares below).
  Vec3 right, trueUp;
  float imagePlaneDistance = 1;
  // Orthographic: one pixel's side on the film, scene units.
  float pixelSide = 1;
  void prepare();
  // The unit direction through image point (sx, sy) in pixels.
  Vec3 direction(float sx, float sy) const;
  // Image point of a world point; false behind the camera.
  bool project(Vec3 p, float& sx, float& sy) const;
  // Solid-angle density of the direction through one pixel-area point:
  // the density of a camera ray per steradian when image points are
  // uniform over the image plane of width × height pixels. The same from
  // any point of a thin lens (the focus plane is parallel to the film).
  float directionPdf(Vec3 dir) const;
  bool hasLens() const { return aperture > 0.0f && focusDistance > 0.0f; }
  // The lens centre at `time`.
  Vec3 positionAt(float time) const;
  // The point of the lens that lens numbers u1, u2 in [0, 1) pick
  // (uniform over the disc or the blades' polygon), at `time`; the centre
  // for a pinhole.
  Vec3 lensPoint(float u1, float u2, float time) const;
  // The unit direction from `lens` (a lens point at `time`) through image
  // point (sx, sy): toward that point's place on the focus plane.
  Vec3 directionFrom(Vec3 lens, float sx, float sy, float time) const;
  // The image point a ray from `lens` (at `time`) to world point p comes
  // from; false behind the lens.
  bool projectFrom(Vec3 lens, Vec3 p, float time, float& sx, float& sy) const;

  // Whether eye rays and connections draw lens numbers.
  bool drawsLens() const { return !orthographic && (hasLens() || rays); }
  // Orthographic: the film's point of image point (sx, sy) at `time`.
  Vec3 filmPoint(float sx, float sy, float time) const;
  // Pixels per unit area of a surface at squared distance dist2 from the
  // camera's end of a ray whose density there is `density` (as eyeRay and
  // lensView give it), the surface at cosine cosSurface to the ray.
  float toSurface(float density, float dist2, float cosSurface) const {
    return orthographic ? density * cosSurface : density * cosSurface / dist2;
  }
  // A pixel's side, in scene units, at distance `dist` along a ray at
  // cosine cosCamera to forward.
  float footprint(float dist, float cosCamera) const {
    return orthographic ? pixelSide : dist * cosCamera / imagePlaneDistance;
  }
  // The eye's ray through image point (sx, sy) from lens numbers u1, u2 at
  // `time`: its origin, unit direction, what it carries, and the density of
  // its direction per steradian when image points are uniform over the
  // pixels (pixels per steradian; orthographic: per unit of film area).
  // False: no ray.
  bool eyeRay(float sx, float sy, float u1, float u2, float time, Vec3& origin, Vec3& dir, Vec3& weight,
              float& pdfW) const;
  // The camera seen from world point p: the lens point that lens numbers
  // u1, u2 pick at `time`, the image point whose ray from there passes
  // through p, what that ray carries and the density of its direction as
  // in eyeRay. False when p is not seen from that lens point.
  bool lensView(float u1, float u2, float time, Vec3 p, Vec3& lens, float& sx, float& sy, Vec3& weight,
                float& pdfW) const;

  // A renderer's camera that draws its lens point again where the first
  // one is cut off at that image point (optical vignetting's cat's eye):
  // its eye rays there come from the lens points it keeps, more densely
  // than a light connection's draw from the whole opening puts them. The
  // lens share of image point (sx, sy) is that ratio, the camera's share
  // of lens numbers that give a ray over its share that keep their own
  // lens point (1 for a camera that draws no lens point again); a light
  // connection through a kept lens point counts that many times, and the
  // eye's rays are that much denser to the weights.
  float lensShare(double sx, double sy) const;
  void prepareLensShares();

 private:
  // Pixels per steradian of the renderer camera's directions about image
  // point (sx, sy) for one lens point (central differences), times the
  // lens share there.
  bool rayDensity(double sx, double sy, float u1, float u2, float time, float& pdfW) const;
  // The two shares at (columns x rows) image points spread evenly over the
  // image, corners included; empty for a camera that draws no lens point
  // again.
  std::vector<float> keptShare, validShare;
  // The camera cuts lens points off even at the image centre (its opening
  // squeezed past the cut's circle): a lens number's own point is then
  // looked for over the image. Set by prepareLensShares().
  bool centreCuts = false;
  // The lens point of lens numbers u1, u2 at `time`: where the camera's
  // rays of those numbers leave at an image point that keeps it (the
  // centre, or for a camera that cuts there the first of a grid over the
  // image that does). False when none does.
  bool ownLensPoint(float u1, float u2, float time, Vec3& lens) const;
  // Whether the ray of u1, u2 at (sx, sy) leaves from the numbers' own lens
  // point (`lens`): a lens point drawn again comes from numbers of its own,
  // far from where numbers a little way off leave, while the own point
  // moves with them.
  bool keepsOwnPoint(double sx, double sy, float u1, float u2, float time, Vec3& lens) const;
  int shareColumns = 0, shareRows = 0;
  // Whether a ray of lens numbers leaving from `origin` leaves from `lens`,
  // the numbers' own lens point.
  bool sameLensPoint(Vec3 origin, Vec3 lens) const;
};

struct Emission {
  Vec3 position, direction, normal;
  Vec3 radiance;       // emitted radiance (area, environment) or intensity (point)
  float positionPdf;   // area density (environment: over the disc)
  float directionPdf;  // solid-angle density
};

struct Scene {
  // Geometry that moves over an open shutter goes along a straight line
  // from where it stands at the shutter's opening (time 0) to where it
  // stands at the close (time 1), its corners each along their own.
  struct Sphere {
    Vec3 c;
    float r;
    int material;
    int tag = -1;
    Vec3 motion{0, 0, 0};  // the centre's travel from opening to close
    Vec3 centreAt(float time) const { return c + motion * time; }
  };
  struct Quad {
    Vec3 p, e1, e2;
    int material;
    int light;
    bool disc = false;  // the ellipse about p with half-axes e1, e2
  };
  // A triangle p0, p0 + e1, p0 + e2, facing along e1 × e2.
  struct Triangle {
    Vec3 p0, e1, e2;
    int material;
    int tag = -1;
    // The travel of p0 and of the two edges from opening to close.
    Vec3 dp0{0, 0, 0}, de1{0, 0, 0}, de2{0, 0, 0};
    bool moves = false;
    Triangle at(float time) const {
      Triangle t = *this;
      t.p0 = p0 + dp0 * time;
      t.e1 = e1 + de1 * time;
      t.e2 = e2 + de2 * time;
      return t;
    }
  };
  std::vector<Sphere> spheres;
  std::vector<Quad> quads;
  std::vector<Triangle> triangles;
  // The triangles' tree, built by prepare(): nodes with boxes, a leaf holds
  // `count` triangles of `order` from `first`, an inner node its children
  // at `first` and `first + 1`.
  struct Node {
    Vec3 lo, hi;
    int first = 0, count = 0;
  };
  std::vector<Node> nodes;
  std::vector<int> order;
  std::vector<Material> materials;
  std::vector<Light> lights;
  Camera camera;
  // Shades the materials that name a surface (not owned; null: none).
  SurfaceSource* surfaces = nullptr;
  Vec3 boundsCentre{0, 0, 0};
  float boundsRadius = 10.0f;

  int addMaterial(const Material& m);
  // A tag names the primitive to the surface source (hits carry it).
  void addSphere(Vec3 c, float r, int material, int tag = -1, Vec3 motion = Vec3(0, 0, 0));
  void addQuad(Vec3 p, Vec3 e1, Vec3 e2, int material);
  // Degenerate triangles (no area) are left out.
  void addTriangle(Vec3 a, Vec3 b, Vec3 c, int material, int tag = -1);
  // A triangle at a, b, c when the shutter opens and at a1, b1, c1 when it
  // closes (degenerate at the opening: left out).
  void addMovingTriangle(Vec3 a, Vec3 b, Vec3 c, Vec3 a1, Vec3 b1, Vec3 c1, int material, int tag = -1);
  // Something moves over the shutter (the camera or geometry): every pixel
  // sample then draws its time. Set by prepare().
  bool moves = false;
  // An area light is also a surface that eye paths can hit.
  int addAreaLight(Vec3 p, Vec3 e1, Vec3 e2, Vec3 radiance);
  // A disc emitting along `normal` (both sides of nothing else).
  int addDiscLight(Vec3 centre, Vec3 normal, float radius, Vec3 radiance);
  int addPointLight(Vec3 p, Vec3 intensity);
  // Full within half the hot angle of the axis, nothing beyond half the
  // fall-off angle (full cone angles, radians).
  int addSpotLight(Vec3 p, Vec3 axis, Vec3 intensity, float hotAngle, float fallAngle);
  // Parallel light arriving from `towardLight` (the direction to the light).
  int addDistantLight(Vec3 towardLight, Vec3 irradiance);
  int addEnvironment(Vec3 radiance);
  // With a map of width × height cells (radiance scaled by each; see
  // Light::map). A map of the wrong size is left out.
  int addEnvironment(Vec3 radiance, std::vector<Vec3> map, int width, int height);
  // Call after the last change.
  void prepare();

  // The nearest hit; an area light's surface is met only on its emitting
  // side, and never by occluded()'s shadow rays.
  // `time`: where on the shutter (0 its opening, 1 its close) the ray is
  // cast; moving geometry stands where it is then.
  bool intersect(Vec3 o, Vec3 d, float tmax, Hit& hit, float time = 0.0f) const;
  bool intersectWith(Vec3 o, Vec3 d, float tmax, Hit& hit, bool lightSurfaces, float time = 0.0f) const;
  // The first hit clear of the origin, for rays that leave a surface: a hit
  // within 1e-3 of o (a squared distance below 1e-6) is the surface left,
  // met again through rounding, and the ray is cast again from a little
  // further along (1e-6, then five times more each time). hit.t is from o.
  bool intersectClear(Vec3 o, Vec3 d, float tmax, Hit& hit, bool lightSurfaces, float time = 0.0f) const;
  // The nearest triangle of the tree below `best` (best then its distance).
  bool intersectTriangles(Vec3 o, Vec3 d, float& best, Hit& hit, float time = 0.0f) const;
  bool occluded(Vec3 a, Vec3 b, float time = 0.0f) const;
  const Light* environment() const;
  // Emission sampling of light i with four numbers in [0, 1), at `time`
  // on the shutter (a moving light emits from where it stands then).
  bool sampleEmission(int i, const float u[4], Emission& e, float time = 0.0f) const;
  // Direct lighting of point p: a point on light i (toward which dir
  // points), its radiance toward p, the solid-angle density of the choice
  // from p and the densities the light's emission sampling would have had.
  struct DirectSample {
    Vec3 position, normal, dir, radiance;
    float distance;
    float directPdfW;    // per steradian at p (delta: 1)
    float emissionPdfA;  // position density of the emission
    float emissionPdfW;  // direction density of the emission
    float cosAtLight;
  };
  bool sampleDirect(int i, Vec3 p, const float u[2], DirectSample& s, float time = 0.0f) const;
  // The area density with which direct sampling at s picks point q of
  // light i (with normal n at q); environment: per steradian.
  float directPdf(int i, Vec3 s, Vec3 q, Vec3 n) const;
  // Emission densities of light i at point q toward direction d leaving it,
  // at `time` (a moving light's densities are those of its pose at the
  // opening, seen from where it stands and the way it points then).
  void emissionPdfs(int i, Vec3 q, Vec3 d, float& pdfA, float& pdfW, float time = 0.0f) const;

 private:
  // The same at the shutter's opening.
  bool sampleEmissionAtOpening(int i, const float u[4], Emission& e) const;
  bool sampleDirectAtOpening(int i, Vec3 p, const float u[2], DirectSample& s) const;
};

}  // namespace bpt
