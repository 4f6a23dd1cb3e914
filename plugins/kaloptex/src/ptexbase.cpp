/*
 * Loads a Ptex file for a render and turns mesh hits into filtered colours. load() takes a hold on
 * the shared cache, makes a filter per render thread and settles which channels to read; release()
 * gives all of that back. For a hit, eval() asks the shaded instance for its mesh query, gets a
 * face, a UV and a footprint from directLookup() or findFaceUV(), and hands them to filter(). The
 * filtered values start at firstChannel, so channel numbers are shifted by it when read. A hit
 * without a texture, a mesh query or a face comes out white.
 */
#include "ptexbase.h"

#include <algorithm>
#include <cmath>

#include "kalo/core.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "kalo/settings.h"
#include "krender/log.h"
#include "kutils/geometry.h"
#include "max/core/strings.h"
#include "max/io/assetmanagement.h"

namespace KaloPtex {

using KUtils::Vector;

// ---------------------------------------------------------------- cache

SharedPtexCache& SharedPtexCache::instance() {
  static SharedPtexCache c;
  return c;
}

// Counts the caller as a holder and makes the cache on first use. Each take() needs one matching
// drop().
Ptex::PtexCache* SharedPtexCache::take(KUtils::ProgressCallback* l) {
  userCount.fetch_add(1);
  if (!created.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> g(lock);
    // Checked again under the lock, because two first callers can both pass the check outside it
    // and only one may create the cache.
    if (!created.load(std::memory_order_relaxed)) {
      // The limit is read once, at creation. A later raiseMaxMem() counts only for a cache made
      // after this one is released.
      createdMaxMem = maxMem.load();
      cache = Ptex::PtexCache::create(0, std::size_t(createdMaxMem), false, nullptr, nullptr);
      if (l) l->message(0, 20000, "Created Ptex cache with size %.2f MB", double(createdMaxMem) / 1048576.0);
      // Stored after the pointer is written, so a thread that reads true without the lock also
      // sees the pointer.
      created.store(true, std::memory_order_release);
    }
  }
  return cache;
}

void SharedPtexCache::drop() {
  int n = userCount.load();
  // The exchange loop keeps the count from falling below zero. Afterwards n is the count before
  // this drop, so 1 means the last holder has gone.
  while (n > 0 && !userCount.compare_exchange_weak(n, n - 1)) {
  }
  if (n != 1) return;
  std::lock_guard<std::mutex> g(lock);
  // Someone took it again meanwhile: it stays.
  if (userCount.load() != 0 || !created.load()) return;
  // The last holder may go long after the render whose log made the cache
  // (a texture deleted with its scene): the current log hears of it.
  if (KUtils::ProgressCallback* l = KUtils::getKaloProgressCallback()) l->message(0, 20000, "Releasing Ptex cache");
  if (cache) cache->release();
  cache = nullptr;
  created.store(false, std::memory_order_release);
}

// An atomic maximum: a failed exchange reloads cur, and the loop ends once the stored limit is at
// least as large as the one asked for.
void SharedPtexCache::raiseMaxMem(std::uint64_t bytes) {
  std::uint64_t cur = maxMem.load();
  while (bytes > cur && !maxMem.compare_exchange_weak(cur, bytes)) {
  }
}

// ---------------------------------------------------------------- helpers

void chooseChannels(int n, int a, bool autoAlpha, int& red, int& green, int& blue, int& alpha) {
  // Without a usable alpha channel, three or more channels are read as red, green and blue, and
  // fewer as grey from channel 0.
  if (a < 0 || a >= n) {
    if (n > 2) {
      red = 0, green = 1, blue = 2;
    } else {
      red = green = blue = 0;
    }
  } else if (n == 4) {
    // Colour takes the three channels that are not alpha, in order: alpha 0 gives 1, 2, 3; alpha 1
    // gives 0, 2, 3; alpha 3 gives 0, 1, 2.
    red = a == 0 ? 1 : 0;
    green = a < 2 ? 2 : 1;
    blue = a < 3 ? 3 : 2;
  } else if (n == 2) {
    // With two channels, the one that is not alpha serves as grey.
    red = green = blue = 1 - a;
  } else if (n >= 5) {
    red = 0, green = 1, blue = 2;
  }
  if (autoAlpha) alpha = (a >= 0 && a < n) ? a : -1;
  // -1 stands for "no alpha" from here on; a channel set by hand passes through this check as
  // well.
  if (alpha < 0 || alpha >= n) alpha = -1;
}

float decodeChannel(float c, int mode, bool applyExponent, float exponent) {
  // Zero and negative values skip the power, which has no real result for a negative base and a
  // fractional exponent.
  if (mode == 1 && applyExponent) return c > 0.0f ? std::pow(c, exponent) : 0.0f;
  // The sRGB curve to linear light, with its straight part near black: 0.5 becomes about 0.214.
  if (mode == 2) return c >= 0.04045f ? std::pow((c + 0.055f) / 1.055f, 2.4f) : c / 12.92f;
  return c;
}

// Blends the width w towards 1 as m1 grows past 1. With w = 3, m1 = 2 and m2 = 1, f is 0.5 and the
// result 2. For m1 below 1, f is 0 and w comes back unchanged, which also avoids dividing by zero.
float footprintScale(float w, float m1, float m2) {
  const float f = m1 >= 1.0f ? (m1 - 1.0f) / m1 * m2 : 0.0f;
  return (1.0f - f) * w + f;
}

// Replaces the footprint by a square with the area of the box around the origin and both offsets.
// A box of 0.4 by 0.1 becomes a square with side 0.2.
void squareFootprint(Lookup& l) {
  const float U = std::max({0.0f, l.du1, l.du2}) - std::min({0.0f, l.du1, l.du2});
  const float V = std::max({0.0f, l.dv1, l.dv2}) - std::min({0.0f, l.dv1, l.dv2});
  const float r = std::sqrt(U * V);
  l.du1 = r, l.dv1 = 0.0f, l.du2 = 0.0f, l.dv2 = r;
}

namespace {

// Finds u and v such that d is u times e1 plus v times e2. It serves for points measured from a
// face's origin and for footprint offsets alike.
void solve(const Vector& e1, const Vector& e2, const Vector& d, float& u, float& v) {
  float c[2] = {0.0f, 0.0f};
  KUtils::solveTwoVectorCoords(e1, e2, d, c);
  u = c[0];
  v = c[1];
}

// Turns a UV by r quarter turns within the unit square. The local origin (0, 0) lands on (1, 0),
// (1, 1) or (0, 1) for r = 1, 2 or 3, so r names the face corner from which the local frame was
// measured.
void rotate(int r, float& u, float& v) {
  const float a = u, b = v;
  switch (r & 3) {
    case 1: u = 1.0f - b, v = a; break;
    case 2: u = 1.0f - a, v = 1.0f - b; break;
    case 3: u = b, v = 1.0f - a; break;
    default: break;
  }
}

// The same turns for offsets. The "1 -" terms fall away, because a difference of two points does
// not depend on where the square lies.
void rotateLinear(int r, float& du, float& dv) {
  const float a = du, b = dv;
  switch (r & 3) {
    case 1: du = -b, dv = a; break;
    case 2: du = -a, dv = -b; break;
    case 3: du = b, dv = -a; break;
    default: break;
  }
}

bool inTriangle(const Vector& a, const Vector& b, const Vector& c, const Vector& p) {
  float u, v;
  solve(b - a, c - a, p - a, u, v);
  // Points on an edge count as inside, so a hit on the line shared by two triangles belongs to
  // whichever is tested first.
  return u >= 0.0f && v >= 0.0f && u + v <= 1.0f;
}

// The cast is unchecked, so the id passed must be the one that belongs to T.
template <class T>
T* interfaceOf(PluginBase* instance, std::uint64_t id) {
  return instance ? static_cast<T*>(instance->getInterface(id)) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- life

PtexBase::~PtexBase() { release(); }

// Falls back to the name as given when it is empty, when there is no resolution manager or when
// the manager finds nothing.
std::string PtexBase::resolvePath(const std::string& name, KUtils::ProgressCallback*) {
  if (name.empty()) return name;
  IFileResolutionManager* r = IFileResolutionManager::GetInstance();
  if (!r) return name;
  const MSTR wide = MSTR::FromUTF8(name.c_str());
  const MSTR full = r->GetFullFilePath(wide.data(), MaxSDK::AssetManagement::kBitmapAsset);
  return full.isNull() ? name : full.ToUTF8();
}

void PtexBase::load(const RenderInfo& info) {
  KUtils::ProgressCallback* log = info.log;
  std::string path = resolvePath(params.fileName, log);
  if (isImageFileList(path)) {
    // Worked out before the list is loaded, since load() sets these fields. A list already read is
    // not announced again, and a repeated failure is logged without its reason.
    const bool again = params.ifl.path == path.substr(0, 1024) && (params.ifl.loaded || params.ifl.failed);
    if (params.ifl.load(path)) {
      if (log && !again) log->message(0, 20000, "Image file list \"%s\" loaded.\n", path.c_str());
      path = params.ifl.fileForTime(info.time);
    } else if (log) {
      // Errors: the render goes on without the texture the scene asked for.
      if (again)
        log->message(0, KUtils::levelError, "Image file list \"%s\" failed to load.", path.c_str());
      else
        log->message(0, KUtils::levelError, "Image file list \"%s\" failed to load: %s\n", path.c_str(),
                     params.ifl.error.c_str());
    }
  }
  // A cache already held is kept, so this object counts as one holder and release() drops it once.
  if (!cache) cache = SharedPtexCache::instance().take(log);
  std::string error;
  texture = cache ? cache->get(path.c_str(), error) : nullptr;
  if (!texture) {
    if (log && params.fileName.empty())
      log->message(0, KUtils::levelWarning, "%s", error.c_str());
    else if (log)
      log->message(0, KUtils::levelError,
                   "KaloPtex: %s (set \"filename\" to a Ptex file; a relative name is of the scene's folder)",
                   error.c_str());
    // The cache hold stays in place for release() to return, and eval() answers white while there
    // is no texture.
    return;
  }
  loadedPath = path;
  const int threads = std::max(1, info.threads);
  // One filter per render thread, found by thread index. The slots start null, and filter() gives
  // 1 in every channel for a null one.
  filters.assign(std::size_t(threads), nullptr);
  Ptex::PtexFilter::Options opts;
  // Clamped before the cast, because the number comes from a parameter and must name one of the
  // filter types 0 to 7.
  opts.filter = Ptex::PtexFilter::FilterType(std::clamp(params.filterType, 0, 7));
  opts.lerp = params.lerp;
  opts.sharpness = params.sharpness;
  opts.noedgeblend = false;
  for (int i = 0; i < threads; i++) {
    filters[std::size_t(i)] = Ptex::PtexFilter::getFilter(texture, opts);
    if (!filters[std::size_t(i)]) break;
  }
  if (log) {
    log->message(0, 20000, "PTex file \"%s\" loaded.", path.c_str());
    if (texture->hasMipMaps())
      log->message(0, 39998, "PTex file has mip-maps.");
    else
      log->message(0, 19998, "PTex file has no mip-maps.");
  }
  afterLoad();
  // A gamma of practically 1 skips the power altogether. Otherwise 2.2 gives an exponent of about
  // 0.4545, which decodeChannel() applies in mode 1.
  if (std::fabs(params.gamma - 1.0f) > 1e-6f) {
    params.applyExponent = true;
    params.exponent = 1.0f / params.gamma;
  } else {
    params.applyExponent = false;
  }
  const int n = texture->numChannels();
  if (params.autoColorChannels)
    chooseChannels(n, texture->alphaChannel(), params.autoAlphaChannel, params.red, params.green, params.blue,
                   params.alpha);
  else if (params.autoAlphaChannel) {
    // Only alpha is wanted here; r, g and b are thrown away so that the colour channels set by
    // hand stay.
    int r, g, b;
    chooseChannels(n, texture->alphaChannel(), true, r, g, b, params.alpha);
  }
  // An alpha outside the file's channels means none, while a colour channel is moved to the
  // nearest one there is.
  if (params.alpha < 0 || params.alpha >= n) params.alpha = -1;
  params.red = std::clamp(params.red, 0, n - 1);
  params.green = std::clamp(params.green, 0, n - 1);
  params.blue = std::clamp(params.blue, 0, n - 1);
  // One filter call reads a single unbroken run of channels, so the run must span the ones in use.
  // Colours in 0, 1, 2 with alpha in 3 need 0 to 3, but the run stops at 2 unless alphaType is 1.
  firstChannel = std::min({params.red, params.green, params.blue});
  lastChannel = std::max({params.red, params.green, params.blue});
  if (params.alphaType == 1 && params.alpha >= 0) {
    firstChannel = std::min(firstChannel, params.alpha);
    lastChannel = std::max(lastChannel, params.alpha);
  }
  loadMeshData();
}

// Filters go before the texture they read, and the cache hold goes last. The pointers and lists
// are emptied on the way, so a second call, such as the destructor's, finds nothing left to free.
void PtexBase::release() {
  for (Ptex::PtexFilter* f : filters)
    if (f) f->release();
  filters.clear();
  if (texture) texture->release();
  texture = nullptr;
  loadedPath.clear();
  {
    std::lock_guard<std::mutex> g(polygonLock);
    polygonFaces.clear();
    // The face table belongs to the mesh last seen, so it must be rebuilt after the next load.
    polygonFacesBuilt.store(false);
  }
  params.ifl.clear();
  if (cache) {
    cache = nullptr;
    SharedPtexCache::instance().drop();
  }
}

// ---------------------------------------------------------------- lookup

int PtexBase::firstFaceOf(KUtils::MeshTopologyQuery& q, float t, int polygon) {
  // The table is built by the first thread that needs it, from the mesh at that time t. The others
  // wait on the lock or, once the flag is set, read it without locking.
  if (!polygonFacesBuilt.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> g(polygonLock);
    if (!polygonFacesBuilt.load(std::memory_order_relaxed)) {
      const int n = std::max(0, q.polygonCount(t));
      polygonFaces.assign(std::size_t(n), 0);
      int face = 0;
      for (int i = 0; i < n; i++) {
        polygonFaces[std::size_t(i)] = face;
        const int m = q.polygonDegree(t, i);
        // A quad is one Ptex face; any other polygon has one face per corner. Polygons of 4, 5 and
        // 4 corners therefore start at faces 0, 1 and 6.
        face += m == 4 ? 1 : std::max(m, 0);
      }
      polygonFacesBuilt.store(true, std::memory_order_release);
    }
  }
  return polygon >= 0 && polygon < int(polygonFaces.size()) ? polygonFaces[std::size_t(polygon)] : 0;
}

// Rebuilds the hit in object space, picks its Ptex face, then solves for the UV and, if filtering,
// the footprint in a local frame on that face. False means there is no face to read.
bool PtexBase::findFaceUV(KUtils::KaloInterface& rc, float b1, float b2, KUtils::MeshTopologyQuery& q, Lookup& out) {
  out = Lookup();
  if (!texture) return false;
  const float t = rc.time;
  const int tri = rc.primId;
  if (tri < 0 || tri >= q.triangleCount(t)) return false;
  // The hit in the mesh's own space, from its triangle's corners.
  const Vector v0 = q.vertexPosition(t, q.triangleVertex(t, tri, 0));
  const Vector p = v0 + (q.vertexPosition(t, q.triangleVertex(t, tri, 1)) - v0) * b1 +
                   (q.vertexPosition(t, q.triangleVertex(t, tri, 2)) - v0) * b2;
  const int poly = q.trianglePolygon(t, tri);
  const int m = q.polygonDegree(t, poly);
  const bool reversed = params.reverseVertexOrder;
  auto corner = [&](int k) {
    // Wraps the corner number both ways round, so corner -1 of a quad is corner 3.
    const int kk = ((k % m) + m) % m;
    const int index = reversed ? (m - kk) % m : kk;
    return q.vertexPosition(t, q.polygonVertex(t, poly, index));
  };
  auto cornerVertex = [&](int k) {
    const int kk = ((k % m) + m) % m;
    return q.polygonVertex(t, poly, reversed ? (m - kk) % m : kk);
  };
  Vector O, e1, e2;
  int rotation = 0;
  const bool quads = texture->meshType() == Ptex::mt_quad;
  if (quads) {
    out.face = firstFaceOf(q, t, poly);
    if (m == 4) {
      const int tv[3] = {q.triangleVertex(t, tri, 0), q.triangleVertex(t, tri, 1), q.triangleVertex(t, tri, 2)};
      int i = 0;
      // Looks for the quad's corner that the hit triangle does not use.
      for (int k = 0; k < 4; k++) {
        const int cv = cornerVertex(k);
        if (cv != tv[0] && cv != tv[1] && cv != tv[2]) {
          i = k;
          break;
        }
      }
      const int g = reversed ? ((2 - i) % 4 + 4) % 4 : (i + 2) % 4;
      O = corner(g);
      e1 = corner(g + 1) - O;
      e2 = corner(g + 3) - O;
      // The frame's origin is corner g, so g quarter turns bring the UV back to the one counted
      // from corner 0.
      rotation = g;
    } else if (m > 0) {
      // A polygon that is not a quad is split at its centre into one small quad per corner: the
      // corner, the middle of the next edge, the centre and the middle of the previous edge. The
      // hit is tested against the two triangles of each.
      const Vector centre = q.polygonCenter(t, poly);
      for (int k = 0;; k++) {
        const Vector c0 = corner(k), c1 = (corner(k) + corner(k + 1)) * 0.5f, c2 = centre,
                     c3 = (corner(k - 1) + corner(k)) * 0.5f;
        const bool first = inTriangle(c0, c1, c2, p);
        // The last corner is taken without a match, so rounding at an edge cannot leave the hit
        // without a face.
        if (k == m - 1 || first || inTriangle(c2, c3, c0, p)) {
          if (first) {
            // The origin is an edge middle, where both sides of the matched triangle meet. Such a
            // point is corner 1 of the small quad here and corner 3 in the other case, hence the
            // turns.
            O = c1, e1 = c2 - c1, e2 = c0 - c1, rotation = 1;
          } else {
            O = c3, e1 = c0 - c3, e2 = c2 - c3, rotation = 3;
          }
          break;
        }
        // Moves to the next corner's face: with a polygon starting at face 1, a hit in its third
        // small quad reads face 3.
        out.face++;
      }
    } else {
      return false;  // a polygon without corners has no face
    }
  } else {
    out.face = poly;
    O = q.vertexPosition(t, q.triangleVertex(t, poly, 0));
    e1 = q.vertexPosition(t, q.triangleVertex(t, poly, 1)) - O;
    e2 = q.vertexPosition(t, q.triangleVertex(t, poly, 2)) - O;
  }
  // A mesh with more faces than the file has no data for the extra ones.
  if (out.face < 0 || out.face >= texture->numFaces()) return false;
  solve(e1, e2, p - O, out.u, out.v);
  if (quads) rotate(rotation, out.u, out.v);
  if (params.filterType != 0) {
    if (auto* w2o = interfaceOf<KUtils::WorldPointToObject>(rc.shadeInstance, KUtils::ids::kWorldPointToObject)) {
      // Moves the hit one pixel step along x and along y and takes both into object space. The
      // differences from the hit itself, solved in the same frame as the UV, give the footprint.
      // Without this interface the footprint stays as Lookup() left it.
      const Vector P0 = rc.getHitPoint();
      const Vector px = w2o->worldPointToObject(rc, P0 + rc.dPdx), py = w2o->worldPointToObject(rc, P0 + rc.dPdy);
      const Vector ph = w2o->worldPointToObject(rc, P0);
      solve(e1, e2, px - ph, out.du1, out.dv1);
      solve(e1, e2, py - ph, out.du2, out.dv2);
      if (quads) {
        // The offsets need the same turns as the UV, or the footprint would lie across the wrong
        // axes.
        rotateLinear(rotation, out.du1, out.dv1);
        rotateLinear(rotation, out.du2, out.dv2);
      }
    }
  }
  return true;
}

// For meshes that map their triangles to faces themselves. The first weight is what the other two
// leave: 0.2 and 0.3 give 0.5.
bool PtexBase::directLookup(KUtils::KaloInterface& rc, float b1, float b2, KUtils::MeshTopologyQuery& q, Lookup& out) {
  out = Lookup();
  if (!texture || !q.mapTriangle(rc.primId, 1.0f - b1 - b2, b1, b2, out.face, out.u, out.v)) return false;
  if (out.face < 0 || out.face >= texture->numFaces()) return false;
  if (params.filterType != 0 && rc.hasDerivs) {
    const Vector P0 = rc.getHitPoint();
    float bx[3], by[3];
    int fx, fy;
    float ux, vx, uy, vy;
    if (q.barycentricsOf(rc, P0 + rc.dPdx, bx) && q.barycentricsOf(rc, P0 + rc.dPdy, by) &&
        q.mapTriangle(rc.primId, bx[0], bx[1], bx[2], fx, ux, vx) &&
        q.mapTriangle(rc.primId, by[0], by[1], by[2], fy, uy, vy)) {
      // The footprint is the difference between the mapped neighbours and the hit. If one of the
      // four queries above fails, it keeps its initial value.
      out.du1 = ux - out.u, out.dv1 = vx - out.v;
      out.du2 = uy - out.u, out.dv2 = vy - out.v;
    }
  }
  return true;
}

// Takes the lookup by value, because the footprint is changed here before the filter sees it.
void PtexBase::filter(KUtils::KaloInterface& rc, Lookup l, float* values) {
  if (params.filterType == 0) {
    l.du1 = l.dv1 = l.du2 = l.dv2 = 0.0f;
  } else {
    const KUtils::KaloRenderSettings* s = rc.settings;
    // The width scale applies to GI and sampled rays; for others the footprint goes on as it was
    // found.
    if ((rc.rayFlags & (KUtils::rayflags::kGI | KUtils::rayflags::kSampled)) && s && s->filterWidthScale > 0.0f) {
      // The stand-in's context carries no footprint growth of its own (m1).
      const float k = footprintScale(s->filterWidthScale, 0.0f, 0.0f);
      l.du1 *= k, l.dv1 *= k, l.du2 *= k, l.dv2 *= k;
    }
    // Done after the scaling, so the square has the area of the scaled footprint.
    if (!params.anisotropic) squareFootprint(l);
  }
  const int thread = rc.getThreadIndex();
  Ptex::PtexFilter* f = thread >= 0 && thread < int(filters.size()) ? filters[std::size_t(thread)] : nullptr;
  const int count = lastChannel - firstChannel + 1;
  if (!f) {
    // Without a filter for this thread the colour channels read as white, as for a missing
    // texture.
    for (int c = 0; c < count; c++) values[c] = 1.0f;
    return;
  }
  f->eval(values, firstChannel, count, l.face, l.u, l.v, l.du1, l.dv1, l.du2, l.dv2, params.width, params.blur);
}

float PtexBase::alphaOf(const float* values) const {
  if (params.alphaType == 0) return 1.0f;
  // With alphaType 1 but no alpha channel, the brightness below is used instead. Its weights add
  // up to 1, so white gives full alpha.
  if (params.alphaType == 1 && params.alpha >= 0) return values[params.alpha - firstChannel];
  return 0.3f * values[params.red - firstChannel] + 0.59f * values[params.green - firstChannel] +
         0.11f * values[params.blue - firstChannel];
}

AColor PtexBase::eval(KUtils::KaloInterface& rc) {
  AColor white(1.0f, 1.0f, 1.0f, 1.0f);
  if (!texture) return white;
  auto* q = interfaceOf<KUtils::MeshTopologyQuery>(rc.shadeInstance, KUtils::ids::kMeshTopologyQuery);
  if (!q) return white;
  const float b1 = rc.bary[1], b2 = rc.bary[2];
  Lookup l;
  const bool found = q->hasDirectMapping() ? directLookup(rc, b1, b2, *q, l) : findFaceUV(rc, b1, b2, *q, l);
  if (!found) return white;
  float values[256];
  filter(rc, l, values);
  // With a run starting at channel 1, red in channel 2 is found at values[1].
  const float r = values[params.red - firstChannel], g = values[params.green - firstChannel],
              b = values[params.blue - firstChannel];
  const int mode = params.colorSpaceMode;
  // Colours are decoded one by one, while alpha is taken from the filtered values as they stand.
  return AColor(decodeChannel(r, mode, params.applyExponent, params.exponent),
                decodeChannel(g, mode, params.applyExponent, params.exponent),
                decodeChannel(b, mode, params.applyExponent, params.exponent), alphaOf(values));
}

}  // namespace KaloPtex
