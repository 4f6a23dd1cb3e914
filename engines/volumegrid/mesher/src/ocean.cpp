// The ocean extension: the simulated patch of sea grows a sheet on the
// ocean plane out to the horizon, sampled along the camera's pixel rows,
// and the sheet's inner border is zipped to the patch's border.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include "controls/debuglog.h"
#include "meshmath.h"
#include "volumegrid/mesher/mesher.h"

using KUtils::Vector;
using MesherMath::vcross;
using MesherMath::vdot;

namespace {

// Flags in the top bits of Vertex::mark, above the component number that extendOcean keeps in the
// same field. kFaded makes the mark negative without making it -1, so a test for a used-up vertex
// has to compare with -1 and not just look at the sign.
constexpr std::uint32_t kReached = 1u << 30, kFaded = 1u << 31;

struct Row {
  std::int32_t vertex;
  float x;
};

// Reciprocal for the slab test, held to +-1e18 so that its products stay finite. A zero direction
// gives a huge number instead of infinity, so a start point exactly on a slab wall yields 0 * 1e18
// = 0 and not a NaN.
double slabRecip(float d) {
  if (d == 0.0f) return 1e18;
  const double r = 1.0 / double(d);
  return std::clamp(r, -1e18, 1e18);
}

}  // namespace

// Collects the neighbours of v across border edges and returns their number. An edge inside the
// surface is shared by two triangles of v's fan, so its far corner is met twice; a corner met once
// lies on a border edge. An inner vertex gives 0 and a plain border vertex 2; other counts mean
// the border branches or touches itself there.
int Mesher::borderNeighbours(int v, std::vector<std::int32_t>& out) const {
  out.clear();
  // Distinct corners with how often they were met; a fan of any width
  // grows the list instead of writing past a fixed one.
  std::vector<std::pair<std::int32_t, int>> seen;
  const Vertex& vx = vertices[std::size_t(v)];
  for (int j = 0; j < vx.triangleCount; j++) {
    const Triangle& t = triangles[std::size_t(vx.triangles[j])];
    for (int k = 0; k < 3; k++) {
      const std::int32_t c = t.v[k];
      if (c == v) continue;
      bool found = false;
      for (auto& e : seen)
        if (e.first == c) {
          e.second++;
          found = true;
        }
      if (!found) seen.emplace_back(c, 1);
    }
  }
  for (const auto& e : seen)
    if (e.second == 1) out.push_back(e.first);
  return int(out.size());
}

// One step along a border. It returns v itself when v does not have exactly two border neighbours,
// which callers take as the end of the walk. With previous == -1 there is no direction yet, so a
// neighbour with a negative mark is avoided if it comes first; otherwise the step goes to
// whichever neighbour is not the previous one.
int Mesher::nextBorderVertex(int v, int previous) const {
  std::vector<std::int32_t> nb;
  if (borderNeighbours(v, nb) != 2) return v;
  if (previous == -1) return vertices[std::size_t(nb[0])].mark < 0 ? nb[1] : nb[0];
  return nb[0] == previous ? nb[1] : nb[0];
}

// Nearest vertex of the list to the reference, measured in the ocean plane because the height
// difference is zeroed. Vertices marked -1 are skipped, but start competes whatever its mark and
// wins ties, so the result is valid even when the whole list is used up.
int Mesher::nearestBorderVertex(int start, const std::vector<std::int32_t>& list, const Vector& reference) const {
  const int up = params->upAxis;
  auto dist = [&](int i) {
    Vector d = vertices[std::size_t(i)].position - reference;
    d[up] = 0.0f;
    return vdot(d, d);
  };
  int best = start;
  float bestD = dist(start);
  for (std::int32_t i : list) {
    if (i == start || vertices[std::size_t(i)].mark == -1) continue;
    const float d = dist(i);
    if (d < bestD) {
      bestD = d;
      best = i;
    }
  }
  return best;
}

// Slab test of the segment against the grid's footprint in the two horizontal axes; height plays
// no part. The box runs from -1 - margin to dims + margin: for dims 100, a margin of 0.1 tests
// -1.1 to 100.1, while -0.01 tests -0.99 to 99.99, so that edges running along the rim are let
// through.
bool Mesher::segmentCrossesGrid(const Vector& a, const Vector& b, float margin) const {
  const int up = params->upAxis;
  double tEnter = 0.0, tExit = 1.0;
  for (int axis : {(up + 1) % 3, (up + 2) % 3}) {
    const double lo = -1.0 - double(margin), hi = double(dims[axis]) + double(margin);
    const double r = slabRecip(b[axis] - a[axis]);
    double t0 = (lo - double(a[axis])) * r, t1 = (hi - double(a[axis])) * r;
    if (t0 > t1) std::swap(t0, t1);
    tEnter = std::max(tEnter, t0);
    tExit = std::min(tExit, t1);
  }
  // The factor is 1 + 2^-20, a little slack that counts a segment just grazing a corner of the box
  // as crossing in spite of rounding.
  return tEnter <= 1.0000009536743164 * tExit;
}

// Pulls one vertex towards the ocean level if the fade has reached it and it lies within the band
// along the walls. kFaded makes sure a vertex moves at most once, however many sweeps visit it.
// Returns true if it reached a new neighbour, which tells the caller that another sweep can still
// change something.
bool Mesher::fadeBorderVertex(int v, float minimum, float band, const int axes[3], bool seed) {
  Vertex& vx = vertices[std::size_t(v)];
  std::uint32_t mark = std::uint32_t(vx.mark);
  if (seed) mark |= kReached;
  vx.mark = std::int32_t(mark);
  if (!(mark & kReached) || (mark & kFaded)) return false;
  Vector& P = vx.position;
  const int up = axes[0], h1 = axes[1], h2 = axes[2];
  // Distance to the nearest of the four side walls, negative outside them. The band + 1 entry caps
  // it, and a capped value fails the band test below.
  const float d = std::min({P[h2], P[h1], float(dims[h2]) - P[h2], float(dims[h1]) - P[h1], band + 1.0f});
  if (!(minimum < d && d < band)) return false;
  vx.mark = std::int32_t(mark | kFaded);
  // Smoothstep weight: full at the wall, zero at the band's inner edge. With band 10 and d 5, w is
  // 0.5 and the vertex goes half of the way; with d 2.5, w is 0.75 and it goes 0.84 of the way.
  // The min keeps w at 1 for vertices beyond the wall.
  const float w = std::min(1.0f - d / band, 1.0f);
  P[up] += (3.0f * w * w - 2.0f * w * w * w) * (params->oceanLevel - P[up]);
  bool spread = false;
  for (int j = 0; j < vx.triangleCount; j++) {
    const Triangle& t = triangles[std::size_t(vx.triangles[j])];
    for (int k = 0; k < 3; k++) {
      if (t.v[k] != v) continue;
      // Only the corner after v is reached from each triangle. Round a closed fan with one
      // winding, that still covers every neighbour.
      Vertex& n = vertices[std::size_t(t.v[(k + 1) % 3])];
      if (!(std::uint32_t(n.mark) & kReached)) {
        n.mark = std::int32_t(std::uint32_t(n.mark) | kReached);
        spread = true;
      }
    }
  }
  return spread;
}

// Runs the whole extension in order: number the components, walk the simulated border into
// borderLoop, fade the walls, sample the sheet, append it, zip the two borders. Vertex::mark
// changes meaning on the way: first component number plus fade flags, then for the zip anything
// but -1 counts as open and -1 as used up. A false return does not mean an untouched mesh: the
// fade stays once it has run, and so does the sheet when it has no inner border.
bool Mesher::extendOcean() {
  borderLoop.clear();
  sheetFirstVertex = sheetFirstTriangle = -1;
  if (vertices.empty()) return false;
  auto timer = std::chrono::steady_clock::now();
  const MesherParams& p = *params;
  const int up = p.upAxis, h1 = (up + 1) % 3, h2 = (up + 2) % 3;
  const std::int32_t nv = std::int32_t(vertices.size());

  // 1. Connected components, numbered in vertex order.
  for (Vertex& v : vertices) v.mark = -1;
  {
    std::vector<std::int32_t> stack;
    std::int32_t component = 0;
    for (std::int32_t start = 0; start < nv; start++) {
      if (vertices[std::size_t(start)].mark != -1) continue;
      // Marked when pushed, not when popped, so that no vertex enters the stack twice.
      vertices[std::size_t(start)].mark = component;
      stack.push_back(start);
      while (!stack.empty()) {
        const std::int32_t v = stack.back();
        stack.pop_back();
        const Vertex& vx = vertices[std::size_t(v)];
        for (int j = 0; j < vx.triangleCount; j++)
          for (std::int32_t c : triangles[std::size_t(vx.triangles[j])].v)
            if (vertices[std::size_t(c)].mark == -1) {
              vertices[std::size_t(c)].mark = component;
              stack.push_back(c);
            }
      }
      component++;
    }
  }

  // 2. The first border loop of the simulated surface.
  std::vector<std::int32_t> nb;
  std::int32_t loopStart = -1;
  // The search stops at the first border vertex, so nb still holds that vertex's neighbours when
  // the walk below reads nb[0].
  for (std::int32_t v = 0; v < nv && loopStart < 0; v++)
    if (borderNeighbours(v, nb) > 0) loopStart = v;
  if (loopStart < 0) return false;
  {
    std::int32_t prev = loopStart, cur = nb[0];
    borderLoop.push_back(loopStart);
    if (nb.size() != 2) {
      logPrintf("#Border edge!=2 v:%d \n", loopStart);
      borderLoop.clear();
      return false;
    }
    while (cur != loopStart) {
      // The size test ends a walk that circles without coming back to loopStart; a plain loop
      // cannot hold more vertices than the mesh.
      if (borderNeighbours(cur, nb) != 2 || borderLoop.size() > std::size_t(nv)) {
        logPrintf("#Border edge!=2 v:%d \n", loopStart);
        borderLoop.clear();
        return false;
      }
      borderLoop.push_back(cur);
      const std::int32_t next = nb[0] == prev ? nb[1] : nb[0];
      prev = cur;
      cur = next;
    }
  }

  // 3. Fade towards the ocean level near the side walls.
  {
    // The band is a tenth of the shorter horizontal side: a 100 by 60 patch gets a band of 6 and
    // at most 19 sweeps.
    const float band = 0.1f * float(std::min(dims[h1], dims[h2]));
    const int axes[3] = {up, h1, h2};
    // The loop's vertices seed the fade. From there it spreads only over the surface, so a
    // separate piece floating near a wall keeps its height.
    for (std::int32_t v : borderLoop) fadeBorderVertex(v, -100.0f, band, axes, true);
    const int sweeps = int(3.0f * band + 1.0f);
    for (int s = 0; s < sweeps; s++) {
      bool any = false;
      // The call stands before the || so that it runs for each vertex; the other way round, the
      // first success would cut the rest of the sweep short.
      for (std::int32_t v = 0; v < nv; v++) any = fadeBorderVertex(v, -100.0f, band, axes, false) || any;
      if (!any) break;
    }
  }

  // 4. The sheet.
  const MesherCamera& cam = p.camera;
  const int W = cam.width, H = cam.height;
  if (W <= 0 || H <= 0) return false;
  // This box is wider than the one emit tests, so a vertex kept for the sheet has some clearance
  // from the patch. For dims 100 the sheet keeps points below -2 or above 101.
  auto outsideFootprint = [&](const Vector& P) {
    return P[h1] < -2.0f || P[h1] > float(dims[h1]) + 1.0f || P[h2] < -2.0f || P[h2] > float(dims[h2]) + 1.0f;
  };
  auto strictlyInside = [&](const Vector& P) {
    return P[h1] > 0.0f && P[h1] < float(dims[h1] - 1) && P[h2] > 0.0f && P[h2] < float(dims[h2] - 1);
  };
  auto hit = [&](float x, float y, Vector& P) {
    float t;
    return cam.intersectPlane(x, y, p.oceanLevel, up, P, t);
  };

  std::vector<Vertex> sheetV;
  std::vector<Triangle> sheetT;
  bool windingKnown = false, flip = false;
  try {
    // A guess of two entries per pixel, capped at 4 million: 1280 x 720 asks for 1,843,200, while
    // 1920 x 1080 would ask for 4,147,200 and gets the cap.
    const std::size_t reserve = std::min<std::size_t>(2 * std::size_t(W) * std::size_t(H), 4000000);
    sheetV.reserve(reserve);
    sheetT.reserve(reserve);

    // a. Rows above the image while displaced hits still reach into it.
    float y = -1.0f;
    // Displacement can push a point from above the image into view. Each pass tests one row and
    // moves y up only if some hit lands below the top edge once displaced, so the sheet starts on
    // the first row that no longer contributes.
    for (int rows = 0; rows < H;) {
      bool accepted = false;
      for (int x = 0; x < W; x++) {
        Vector P;
        if (!hit(float(x), y, P)) break;
        if (projectDisplaced(P).sy > 0.0f) {
          accepted = true;
          break;
        }
      }
      if (!accepted) break;
      y -= 1.0f;
      if (++rows == H) logPrintf("Ocean top extension reached the max extra pixels: %d\n", H);
    }

    // b-d. Rows down to below the image.
    std::vector<Row> prev, cur;
    prev.reserve(std::size_t(W));
    cur.reserve(std::size_t(W));
    // Sheet vertices are numbered from nv on, as if already appended. The triangles can then be
    // copied into the mesh unchanged, and v - base finds a vertex in sheetV until that happens.
    const std::int32_t base = nv;
    const float bottom = float(H + 4 * H);
    bool reached = true;
    auto markBorder = [&](std::int32_t v) {
      if (v >= 0) sheetV[std::size_t(v - base)].mark = 1;
    };
    // Adds a triangle, or leaves a gap where the patch lies. If a corner is missing or an edge
    // crosses the footprint, the corners that do exist are marked 1, and those marks later make up
    // the sheet's inner border.
    auto emit = [&](std::int32_t A, std::int32_t B, std::int32_t C) {
      if (A < 0 || B < 0 || C < 0) {
        markBorder(A);
        markBorder(B);
        markBorder(C);
        return;
      }
      const Vector& a = sheetV[std::size_t(A - base)].position;
      const Vector& b = sheetV[std::size_t(B - base)].position;
      const Vector& c = sheetV[std::size_t(C - base)].position;
      // Three corners outside the patch are not enough: an edge can still cut across one of its
      // corners, so each edge is tested.
      if (segmentCrossesGrid(a, b, 0.1f) || segmentCrossesGrid(b, c, 0.1f) || segmentCrossesGrid(c, a, 0.1f)) {
        markBorder(A);
        markBorder(B);
        markBorder(C);
        return;
      }
      // The first triangle settles the winding for the whole sheet. This works because both emit
      // calls below list their corners in the same turning direction.
      if (!windingKnown) {
        const double e[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
        const double f[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
        const double n[3] = {e[1] * f[2] - e[2] * f[1], e[2] * f[0] - e[0] * f[2], e[0] * f[1] - e[1] * f[0]};
        flip = int(n[up] > 0.0) != insideAboveOcean;
        windingKnown = true;
      }
      sheetT.push_back(flip ? Triangle{{A, C, B}} : Triangle{{A, B, C}});
    };
    // Past the image's bottom, rows go on only while the row before still had a point displaced up
    // into the picture, and no further than 5 * H.
    while (y < float(H) || (reached && y < bottom)) {
      float a, b;
      screenFootprint(cam.pixelDirection(float(W / 2), y), a, b);
      float left = -1.0f, right = float(W);
      const int margin = (W + H) / 10;
      int first = -1, last = -1;
      for (int x = 0; x < W; x++) {
        Vector P;
        if (hit(float(x), y, P) && outsideFootprint(P)) {
          if (first < 0) first = x;
          last = x;
        }
      }
      if (first >= 0) {
        // Widens the row where open sea comes close to the image's side. With W 1000 and H 600 the
        // margin is 160, so first = 100 starts the row at -60 and last = 999 ends it at 1159.
        if (first < margin) left = float(first - margin);
        if (W - last < margin) right = float(last + margin);
      }
      // Walks outwards until the displaced points have left the screen. Two off-screen points are
      // let pass and the third ends the walk, but points over the patch's rim renew the allowance.
      // A start that is already off-screen is returned as it is.
      auto extend = [&](float x, float step, bool goingLeft) {
        int grace = 2;
        for (int s = 0; s < 4 * W; s++) {
          Vector P;
          if (!hit(x, y, P)) break;
          const MesherScreenPoint sp = projectDisplaced(P);
          const bool off = goingLeft ? sp.sx < -1.0f : sp.sx > float(W);
          if (off) {
            if (s == 0) break;
            if (!outsideFootprint(P) && !strictlyInside(P))
              grace = 2;
            else if (grace-- <= 0)
              break;
          }
          x += step;
          if (s == 4 * W - 1)
            logPrintf(goingLeft ? "Ocean left extension reached the max extra pixels: %d\n"
                                : "Ocean right extension reached the max extra pixels: %d\n",
                      4 * W);
        }
        return x;
      };
      left = extend(left, -a, true);
      right = extend(right, a, false) + 2.0f * a;

      cur.clear();
      bool rowReaches = y < float(H);
      std::size_t k = 0;
      for (float x = left; x < right; x += a) {
        Vector P;
        if (!hit(x, y, P)) continue;
        if (!rowReaches && projectDisplaced(P).sy < float(H)) rowReaches = true;
        // A point over the patch still gets an entry, with vertex -1. The rows thus stay aligned
        // by x, and emit can tell that there is a hole and mark its edge.
        Row r{-1, x};
        if (outsideFootprint(P)) {
          if (std::uint64_t(base) + sheetV.size() >= std::uint64_t(INT32_MAX)) throw std::bad_alloc();
          Vertex v;
          v.position = P;
          v.normal = Vector(0, 0, 0);
          v.mark = -1;
          r.vertex = base + std::int32_t(sheetV.size());
          sheetV.push_back(v);
        }
        cur.push_back(r);
        if (prev.empty()) continue;
        const std::size_t n = cur.size();
        // Stitches two rows whose steps may differ, with k trailing in the upper row. For upper x
        // 0, 1, 2 and lower x 0, 2, the lower edge 0-2 is joined to upper 0, then the upper edge
        // 0-1 to lower 2, and k stops at 1 because 2 is not left of 2.
        if (n >= 2) emit(prev[k].vertex, cur[n - 1].vertex, cur[n - 2].vertex);
        while (k + 1 < prev.size() && prev[k + 1].x < x) {
          emit(prev[k].vertex, prev[k + 1].vertex, cur[n - 1].vertex);
          k++;
        }
      }
      reached = rowReaches;
      prev.swap(cur);
      y += b;
      if (y + b >= bottom && y < bottom) logPrintf("Ocean bottom extension reached the max extra pixels: %d\n", 4 * H);
    }
  } catch (const std::exception&) {
    logPrintf("Out of memory during ocean extend!\n");
    return false;
  }

  // 5. The sheet joins the mesh.
  std::vector<std::int32_t> sheetBorder;
  try {
    for (std::size_t i = 0; i < sheetV.size(); i++)
      if (sheetV[i].mark == 1) sheetBorder.push_back(nv + std::int32_t(i));
    // An empty list stands for all vertices, as smooth() reads it, so the sheet's border is added
    // only when the list already names a selection.
    if (!vertexIndexList.empty()) vertexIndexList.insert(vertexIndexList.end(), sheetBorder.begin(), sheetBorder.end());
    if (triangles.size() + sheetT.size() > std::size_t(INT32_MAX)) throw std::bad_alloc();
    sheetFirstVertex = nv;
    sheetFirstTriangle = std::int32_t(triangles.size());
    vertices.insert(vertices.end(), sheetV.begin(), sheetV.end());
    triangles.insert(triangles.end(), sheetT.begin(), sheetT.end());
  } catch (const std::exception&) {
    logPrintf("Out of memory during ocean extend!\n");
    vertices.resize(std::size_t(nv));
    // sheetFirstTriangle is still -1 if the failure came before anything was appended; then the
    // triangles keep their present size.
    triangles.resize(std::size_t(sheetFirstTriangle < 0 ? triangles.size() : std::size_t(sheetFirstTriangle)));
    sheetFirstVertex = sheetFirstTriangle = -1;
    return false;
  }
  logPrintf("extend vrt:%d trg:%d border:%d time %f\n", int(sheetV.size()), int(sheetT.size()), int(sheetBorder.size()),
            MesherMath::lap(timer));
  // The border tests below read each vertex's triangle list, and the sheet's vertices have none in
  // use until this call.
  buildAdjacency();
  logPrintf("new trg:%f\n", MesherMath::lap(timer));
  if (sheetBorder.empty()) {
    logPrintf("No extBordVrtIndices!\n");
    return false;
  }

  // 6. Zip the sheet's inner border to the simulated border.
  std::vector<Triangle> zip;
  Vector centre(float(dims[0]) / 2, float(dims[1]) / 2, float(dims[2]) / 2);
  centre[up] = p.oceanLevel;
  auto pos = [&](int i) -> const Vector& { return vertices[std::size_t(i)].position; };
  auto markOf = [&](int i) -> std::int32_t& { return vertices[std::size_t(i)].mark; };
  auto d2 = [&](int i, int j) {
    const Vector d = pos(i) - pos(j);
    return vdot(d, d);
  };
  // Every start marks at least one vertex -1, so this ends.
  for (std::size_t round = 0; round <= sheetBorder.size(); round++) {
    // Prefers a start beside a used-up vertex, so that a new round carries on where an earlier
    // stretch broke off; failing that, it takes the first one with both neighbours open. Marked
    // vertices without a plain border are passed over.
    int S = -1, firstWhole = -1, lastOpen = -1;
    for (std::int32_t v : sheetBorder) {
      if (markOf(v) == -1 || borderNeighbours(v, nb) != 2) continue;
      const int marked = (markOf(nb[0]) == -1) + (markOf(nb[1]) == -1);
      if (marked == 0 && firstWhole < 0) firstWhole = v;
      if (marked == 1) lastOpen = v;
    }
    S = lastOpen >= 0 ? lastOpen : firstWhole;
    if (S < 0) break;
    const int A = nearestBorderVertex(borderLoop[0], borderLoop, pos(S));
    // The sheet border's turning direction about the grid's centre.
    Vector sum(0, 0, 0);
    bool closed = false;
    {
      int previous = -1, v = S;
      for (int step = 0; step < 1000000; step++) {
        const int next = nextBorderVertex(v, previous);
        if (next == v) break;
        // The sum of cross products gives the sense in which the sheet's border turns about the
        // centre. The simulated border is then walked in the same sense, or the strip would twist.
        sum = sum + vcross(pos(next) - centre, pos(v) - centre);
        previous = v;
        v = next;
        if (v == S) {
          closed = true;
          break;
        }
        if (markOf(v) == -1) break;
      }
    }
    // A stretch that encloses almost no area shows no usable direction, so its start is used up
    // and the next round tries another.
    if (vdot(sum, sum) < 1.0f) {
      markOf(S) = -1;
      continue;
    }
    int e = S, s = A, prevE = -1, prevS = -1;
    bool moved = false, leftA = false;
    // Each triangle faces the sheet's way by its own corners: where the
    // sheet's row-stepped border doubles back, the fan's triangle there
    // folds over its neighbours in the plane, and wound as the run it
    // would show its back among them (black specks along the seam).
    auto add = [&](int a, int b, int c) {
      const Vector n = vcross(pos(b) - pos(a), pos(c) - pos(a));
      const bool flip = int(n[up] > 0.0f) != insideAboveOcean;
      zip.push_back(flip ? Triangle{{a, c, b}} : Triangle{{a, b, c}});
    };
    const std::size_t limit = vertices.size() + 2;
    for (std::size_t step = 0; step < limit; step++) {
      const int e2 = nextBorderVertex(e, prevE);
      int s2 = -1;
      if (borderNeighbours(s, nb) == 2) {
        const int b0 = nb[0], b1 = nb[1];
        // Picks the neighbour that continues in the sheet's turning direction; the next line
        // overrules this where the border doubles back and the choice would return to prevS.
        s2 = vdot(sum, vcross(pos(b1) - centre, pos(b0) - centre)) > 0.0f ? b1 : b0;
        if (s2 == prevS) s2 = s2 == b1 ? b0 : b1;
      }
      const bool sheetDone = e2 == e || markOf(e2) == -1;
      const bool simDone = s2 < 0 || markOf(s2) == -1;
      if (sheetDone && simDone) break;
      // The sheet's walk is over but the patch still has border left. If another open sheet vertex
      // is nearer to s, stop here and leave the rest to a later round, rather than fan it all onto
      // e.
      if (sheetDone && nearestBorderVertex(e, sheetBorder, pos(s)) != e) {
        markOf(e) = -1;
        moved = true;
        break;
      }
      // A sheet step draws the new edge s-e2, a patch step the edge e-s2. Neither may cut through
      // the patch.
      const bool allowSheet = !sheetDone && !segmentCrossesGrid(pos(s), pos(e2), -0.01f);
      const bool allowSim = !simDone && !segmentCrossesGrid(pos(e), pos(s2), -0.01f);
      if (!allowSheet && !allowSim) {
        if (simDone) {
          markOf(e) = -1;
          moved = true;
        } else if (sheetDone) {
          markOf(s) = -1;
          moved = true;
        }
        break;
      }
      // Of two allowed steps the one with the shorter new edge wins, which keeps the strip's
      // triangles compact.
      bool takeSheet = allowSheet && allowSim ? d2(s, e2) < d2(e, s2) : allowSheet;
      // The sheet also goes first when the present edge is shorter than both diagonals and the far
      // pair s2-e2 is longer than both. Squared lengths s-e 1, s2-e 2, s-e2 3 and s2-e2 5 pass,
      // although 2 < 3 would choose the patch.
      if (!takeSheet && allowSheet && !simDone && d2(s2, e) > d2(s, e) && d2(s, e) < d2(e2, s) &&
          d2(s2, e) < d2(s2, e2) && d2(s2, e2) > d2(e2, s))
        takeSheet = true;
      if (takeSheet) {
        add(s, e2, e);
        // On a closed border S stays open after the first step. Were it used up at once, the walk
        // could not step back onto it and the last triangle would be missing.
        if (!(closed && e == S && !moved)) markOf(e) = -1;
        prevE = e;
        e = e2;
      } else {
        add(s, s2, e);
        // Round a closed border the walk ends where it began: A stays open
        // until then, or the loop's last triangle is left out (a hole
        // where the sheet meets the mesh).
        if (s != A)
          markOf(s) = -1;
        else if (moved && closed)
          leftA = true;
        else if (moved)
          markOf(s) = -1;
        prevS = s;
        s = s2;
      }
      moved = true;
    }
    if (!moved || markOf(S) != -1) markOf(S) = -1;
    if (leftA) markOf(A) = -1;
  }
  try {
    triangles.insert(triangles.end(), zip.begin(), zip.end());
  } catch (const std::exception&) {
    logPrintf("Out of memory during ocean extend!\n");
  }
  // Adjacency is left alone until all rounds are done, so that the walks see both borders as they
  // were before any zip triangle.
  buildAdjacency();
  return true;
}
