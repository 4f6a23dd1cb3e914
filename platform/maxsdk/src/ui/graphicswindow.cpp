/*
 * Records draw calls and tests them against a hit region when picking. Each primitive method fills
 * a GWDrawCall and passes it to emit, which stamps it with the current transform and limits,
 * projects its points and appends it to calls_. While picking, emit also turns the primitive into
 * window-space lines and triangles for regionHits and updates the hit code and nearest distance.
 * View, transform, colours and region therefore have to be set before drawing. A small table of
 * interface colours closes the file.
 */
#include "max/ui/graphicswindow.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {
// Lines closer to the eye than this (view units) are cut there.
constexpr float kNear = 1e-4f;

struct P2 {
  double x, y;
};

// Twice the signed area of triangle abc; its sign tells on which side of line ab the point c lies.
// For (0,0), (2,0), (0,3) it is 2 * 3 - 0 = 6.
double cross(P2 a, P2 b, P2 c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }

double distToSegment(P2 p, P2 a, P2 b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  // t is the place of the nearest point along ab. A zero-length segment uses t = 0 and so measures
  // the distance to a, which is how markers are picked.
  double t = len2 > 0.0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0.0;
  // Clamping keeps the nearest point on the segment. For p = (5,3) and a segment from (0,0) to
  // (4,0), t = 20/16 becomes 1, and the distance is measured to (4,0), about 3.16.
  t = std::clamp(t, 0.0, 1.0);
  const double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
  return std::sqrt(ex * ex + ey * ey);
}

bool segmentsCross(P2 a, P2 b, P2 c, P2 d) {
  const double d1 = cross(c, d, a), d2 = cross(c, d, b), d3 = cross(a, b, c), d4 = cross(a, b, d);
  // A proper crossing has the ends of each segment strictly on opposite sides of the other.
  if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) return true;
  auto onSeg = [](P2 p, P2 q, P2 r) {
    return std::min(p.x, q.x) <= r.x && r.x <= std::max(p.x, q.x) && std::min(p.y, q.y) <= r.y &&
           r.y <= std::max(p.y, q.y);
  };
  // A zero means the point is on the other segment's line, and only then does the bounding box
  // test prove that it lies on the segment. Touching ends and collinear overlap thus count as
  // crossing.
  return (d1 == 0 && onSeg(c, d, a)) || (d2 == 0 && onSeg(c, d, b)) || (d3 == 0 && onSeg(a, b, c)) ||
         (d4 == 0 && onSeg(a, b, d));
}

bool insidePolygon(P2 p, const std::vector<P2>& poly) {
  bool in = false;
  // Even-odd rule: each edge crossed by a ray toward larger x flips the result, so the winding of
  // the fence does not matter.
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    // Comparing both ends with a strict test counts a vertex shared by two edges consistently. It
    // also rejects horizontal edges, which keeps the division below from having a zero divisor.
    if ((poly[i].y > p.y) != (poly[j].y > p.y) &&
        p.x < (poly[j].x - poly[i].x) * (p.y - poly[i].y) / (poly[j].y - poly[i].y) + poly[i].x)
      in = !in;
  }
  return in;
}

bool insideTriangle(P2 p, P2 a, P2 b, P2 c) {
  const double d1 = cross(a, b, p), d2 = cross(b, c, p), d3 = cross(c, a, p);
  // Mixed signs mean the point is outside. Accepting all of one sign works for both windings, and
  // zeros let points on an edge count as inside.
  const bool neg = d1 < 0 || d2 < 0 || d3<0, pos = d1> 0 || d2 > 0 || d3 > 0;
  return !(neg && pos);
}

// What a primitive is to a region: lines between window points (a point
// is a line of zero length) and the triangles that cover area.
struct Shape {
  std::vector<std::pair<P2, P2>> lines;
  std::vector<std::array<P2, 3>> areas;
  bool empty() const { return lines.empty() && areas.empty(); }
};

// Whether the shape touches (crossing) or lies inside (window) the
// region; `dist` is the pixel distance for a point region.
bool regionHits(const HitRegion& r, const Shape& s, double& dist) {
  dist = 0.0;
  // Needed before the window tests: all_of over no points is true, so a fully clipped primitive
  // would otherwise count as enclosed.
  if (s.empty()) return false;
  std::vector<P2> ends;
  for (const auto& l : s.lines) {
    ends.push_back(l.first);
    ends.push_back(l.second);
  }
  for (const auto& a : s.areas) ends.insert(ends.end(), a.begin(), a.end());
  switch (r.type) {
    case RECT_RGN: {
      const std::vector<P2> box{{double(r.rect.left), double(r.rect.top)},
                                {double(r.rect.right), double(r.rect.top)},
                                {double(r.rect.right), double(r.rect.bottom)},
                                {double(r.rect.left), double(r.rect.bottom)}};
      auto inBox = [&](P2 p) {
        return p.x >= r.rect.left && p.x <= r.rect.right && p.y >= r.rect.top && p.y <= r.rect.bottom;
      };
      // A box is convex, so if all end points are inside, the lines and triangles between them are
      // too. The circle test below relies on the same fact.
      if (!r.crossing) return std::all_of(ends.begin(), ends.end(), inBox);
      for (const auto& l : s.lines) {
        if (inBox(l.first) || inBox(l.second)) return true;
        for (int i = 0; i < 4; ++i)
          if (segmentsCross(l.first, l.second, box[i], box[(i + 1) % 4])) return true;
      }
      for (const auto& a : s.areas) {
        // Catches a box that lies wholly within a triangle, where no edges cross and no triangle
        // corner is in the box.
        for (const P2& c : box)
          if (insideTriangle(c, a[0], a[1], a[2])) return true;
        for (int e = 0; e < 3; ++e) {
          if (inBox(a[e])) return true;
          for (int i = 0; i < 4; ++i)
            if (segmentsCross(a[e], a[(e + 1) % 3], box[i], box[(i + 1) % 4])) return true;
        }
      }
      return false;
    }
    case CIRCLE_RGN: {
      const P2 c{double(r.center.x), double(r.center.y)};
      auto inCircle = [&](P2 p) { return std::hypot(p.x - c.x, p.y - c.y) <= r.radius; };
      if (!r.crossing) return std::all_of(ends.begin(), ends.end(), inCircle);
      for (const auto& l : s.lines)
        if (distToSegment(c, l.first, l.second) <= r.radius) return true;
      for (const auto& a : s.areas) {
        // A centre inside the triangle is a hit even if every edge is farther away than the
        // radius.
        if (insideTriangle(c, a[0], a[1], a[2])) return true;
        for (int e = 0; e < 3; ++e)
          if (distToSegment(c, a[e], a[(e + 1) % 3]) <= r.radius) return true;
      }
      return false;
    }
    case FENCE_RGN: {
      std::vector<P2> poly;
      for (const IPoint2& p : r.fence) poly.push_back({double(p.x), double(p.y)});
      if (poly.size() < 3) return false;
      auto crossesFence = [&](P2 a, P2 b) {
        for (size_t i = 0; i < poly.size(); ++i)
          if (segmentsCross(a, b, poly[i], poly[(i + 1) % poly.size()])) return true;
        return false;
      };
      std::vector<std::pair<P2, P2>> edges = s.lines;
      for (const auto& a : s.areas)
        for (int e = 0; e < 3; ++e) edges.push_back({a[e], a[(e + 1) % 3]});
      // A fence may be concave, so having all end points inside is not enough: an edge could leave
      // and come back, and must not cross the fence either.
      if (!r.crossing) {
        for (const P2& p : ends)
          if (!insidePolygon(p, poly)) return false;
        for (const auto& e : edges)
          if (crossesFence(e.first, e.second)) return false;
        return true;
      }
      for (const P2& p : ends)
        if (insidePolygon(p, poly)) return true;
      for (const auto& e : edges)
        if (crossesFence(e.first, e.second)) return true;
      // Last case: the fence lies entirely inside a triangle, so neither end points nor edges meet
      // it.
      for (const auto& a : s.areas)
        for (const P2& c : poly)
          if (insideTriangle(c, a[0], a[1], a[2])) return true;
      return false;
    }
    default: {  // a point and its reach
      const P2 p{double(r.pt.x), double(r.pt.y)};
      // Any real distance replaces this start value, since the shape is known not to be empty.
      double best = 1e300;
      for (const auto& l : s.lines) best = std::min(best, distToSegment(p, l.first, l.second));
      for (const auto& a : s.areas) {
        if (insideTriangle(p, a[0], a[1], a[2])) best = 0.0;
        for (int e = 0; e < 3; ++e) best = std::min(best, distToSegment(p, a[e], a[(e + 1) % 3]));
      }
      dist = best;
      return best <= r.epsilon;
    }
  }
}
}  // namespace

void MakeHitRegion(HitRegion& hr, int type, int crossing, int epsi, IPoint2* p) {
  // Resets the region first, so nothing from an earlier use survives. With a null p it stays at
  // its defaults apart from crossing and epsilon.
  hr = HitRegion();
  hr.crossing = crossing;
  hr.epsilon = epsi;
  if (!p) return;
  switch (type) {
    case HITTYPE_BOX:
      hr.type = RECT_RGN;
      // The two points may be any opposite corners: (10,20) and (4,30) become left 4, top 20,
      // right 10, bottom 30. regionHits depends on this ordering.
      hr.rect =
          RECT{std::min(p[0].x, p[1].x), std::min(p[0].y, p[1].y), std::max(p[0].x, p[1].x), std::max(p[0].y, p[1].y)};
      return;
    case HITTYPE_CIRCLE:
      hr.type = CIRCLE_RGN;
      hr.center = p[0];
      // The second point lies on the rim: centre (10,10) and rim (13,14) give radius 5.
      hr.radius = static_cast<int>(std::lround(std::hypot(double(p[1].x - p[0].x), double(p[1].y - p[0].y))));
      return;
    case HITTYPE_FENCE:
    case HITTYPE_LASSO:
      // For fences p[0].x holds the number of vertices, which start at p[1]; at least three are
      // needed to enclose an area.
      if (p[0].x >= 3) {
        hr.type = FENCE_RGN;
        hr.fence.assign(p + 1, p + 1 + p[0].x);
        return;
      }
      break;
    default: break;
  }
  hr.type = POINT_RGN;
  hr.pt = p[0];
}

GraphicsWindow::GraphicsWindow() {
  colors_[LINE_COLOR] = Point3(1.0f, 1.0f, 1.0f);
  colors_[FILL_COLOR] = Point3(0.5f, 0.5f, 0.5f);
  colors_[TEXT_COLOR] = Point3(1.0f, 1.0f, 1.0f);
  colors_[CLEAR_COLOR] = Point3(0.0f, 0.0f, 0.0f);
}

GraphicsWindow::~GraphicsWindow() = default;

void GraphicsWindow::setView(const Matrix3& worldToView, bool perspective, float fovOrWidth, int width, int height) {
  view_ = worldToView;
  persp_ = perspective;
  // Holds a horizontal field of view in radians for perspective, or the view's width in view units
  // otherwise. A value of zero or less gets a default, because project divides by it or by its
  // tangent.
  fovOrWidth_ = fovOrWidth > 0.0f ? fovOrWidth : (perspective ? 0.7853982f : 1.0f);
  width_ = std::max(width, 1);
  height_ = std::max(height, 1);
}

void GraphicsWindow::setColor(ColorType t, float r, float g, float b) {
  if (t >= LINE_COLOR && t <= CLEAR_COLOR) colors_[t] = Point3(r, g, b);
}

void GraphicsWindow::setMaterial(const Material& m, int) { material_ = m; }

// Takes object space to window pixels through tm_ and then view_. The viewer looks down negative
// z, so depth is -v.z, and y is flipped because window rows grow downward. For a 200 by 100 window
// and a 90 degree view, f is 100 and the view point (1, 0, -2) lands at (150, 50).
GraphicsWindow::Projected GraphicsWindow::project(const Point3& objectPoint) const {
  const Point3 v = (objectPoint * tm_) * view_;
  Projected out;
  out.p.z = -v.z;
  if (persp_) {
    const float f = 0.5f * static_cast<float>(width_) / std::tan(0.5f * fovOrWidth_);
    const float d = -v.z;
    out.front = d > kNear;
    // Points at or behind the eye use the near distance so the division stays finite; their
    // position means little, and front tells callers so.
    const float w = out.front ? d : kNear;
    out.p.x = 0.5f * static_cast<float>(width_) + v.x / w * f;
    out.p.y = 0.5f * static_cast<float>(height_) - v.y / w * f;
  } else {
    // Pixels per view unit: a 200 pixel window showing 10 units gives 20. Without perspective,
    // points at any depth count as in front.
    const float s = static_cast<float>(width_) / fovOrWidth_;
    out.front = true;
    out.p.x = 0.5f * static_cast<float>(width_) + v.x * s;
    out.p.y = 0.5f * static_cast<float>(height_) - v.y * s;
  }
  return out;
}

// Returns 0 for a point in front of the eye and within the window, else 1. The projected position
// is written in both cases, if out is given.
DWORD GraphicsWindow::transPoint(const Point3* in, Point3* out) {
  const Projected p = project(*in);
  if (out) *out = p.p;
  const bool inside = p.p.x >= 0 && p.p.x < width_ && p.p.y >= 0 && p.p.y < height_;
  return p.front && inside ? 0 : 1;
}

DWORD GraphicsWindow::wTransPoint(const Point3* in, IPoint3* out) {
  Point3 f;
  const DWORD r = transPoint(in, &f);
  if (out)
    *out = IPoint3(static_cast<int>(std::lround(f.x)), static_cast<int>(std::lround(f.y)),
                   static_cast<int>(std::lround(f.z)));
  return r;
}

// Only the pointer is kept, so the region must stay alive for as long as picking uses it; emit
// dereferences it.
void GraphicsWindow::setHitRegion(HitRegion* rgn) { region_ = rgn; }

void GraphicsWindow::emit(GWDrawCall& call, bool area) {
  call.transform = tm_;
  call.rndLimits = limits_;
  call.picking = picking();
  // wText supplies a finished window position and no points, while text supplies one point to
  // project. Projecting is skipped for the former so that its position stays at screen[0].
  const bool windowSpace = call.kind == GWDrawCall::Text && call.points.empty();
  if (!windowSpace)
    for (const Point3& p : call.points) {
      IPoint3 s;
      wTransPoint(&p, &s);
      call.screen.push_back(s);
    }
  if (call.picking) {
    Shape shape;
    if (call.kind == GWDrawCall::Text) {
      // The text's box on the window, its point the top left corner.
      SIZE sz{0, 0};
      getTextExtents(call.text.c_str(), &sz);
      const P2 o{double(call.screen[0].x), double(call.screen[0].y)};
      const P2 a = o, b{o.x + sz.cx, o.y}, c{o.x + sz.cx, o.y + sz.cy}, d{o.x, o.y + sz.cy};
      // Text anchored behind the eye cannot be picked, whereas window text has no depth to test.
      const bool visible = windowSpace || project(call.points[0]).front;
      if (visible) {
        shape.areas.push_back({a, b, c});
        shape.areas.push_back({c, d, a});
      }
    } else {
      // View-space points, lines cut at the eye.
      std::vector<Point3> v;
      // Lines are cut in view space, before the perspective divide, because an end behind the eye
      // has no usable window position.
      for (const Point3& p : call.points) v.push_back((p * tm_) * view_);
      auto toWindow = [&](const Point3& q) {
        Projected pr;
        if (persp_) {
          const float f = 0.5f * static_cast<float>(width_) / std::tan(0.5f * fovOrWidth_);
          const float d = std::max(-q.z, kNear);
          pr.p = Point3(0.5f * width_ + q.x / d * f, 0.5f * height_ - q.y / d * f, -q.z);
        } else {
          const float s = static_cast<float>(width_) / fovOrWidth_;
          pr.p = Point3(0.5f * width_ + q.x * s, 0.5f * height_ - q.y * s, -q.z);
        }
        return P2{pr.p.x, pr.p.y};
      };
      auto addLine = [&](Point3 a, Point3 b) {
        if (persp_) {
          const bool fa = -a.z > kNear, fb = -b.z > kNear;
          if (!fa && !fb) return;
          if (fa != fb) {
            // Finds where the line meets z = -kNear. From z = -1 to z = 1, t is (1 - 0.0001) / 2 =
            // 0.49995. The ends lie on different sides here, so the divisor is not zero. The end
            // behind the eye is then replaced by the cut point.
            const float t = (-kNear - a.z) / (b.z - a.z);
            const Point3 c = a + (b - a) * t;
            (fa ? b : a) = c;
          }
        }
        shape.lines.push_back({toWindow(a), toWindow(b)});
      };
      const size_t n = v.size();
      if (call.kind == GWDrawCall::Marker) {
        if (n && (!persp_ || -v[0].z > kNear)) shape.lines.push_back({toWindow(v[0]), toWindow(v[0])});
      } else if (call.kind == GWDrawCall::Triangle) {
        // A triangle is tested as an area only when all corners are in front. Otherwise its three
        // edges are clipped and tested as lines, so its interior does not count.
        const bool allFront = !persp_ || (-v[0].z > kNear && -v[1].z > kNear && -v[2].z > kNear);
        if (allFront && area)
          shape.areas.push_back({toWindow(v[0]), toWindow(v[1]), toWindow(v[2])});
        else
          for (size_t i = 0; i < 3; ++i) addLine(v[i], v[(i + 1) % 3]);
      } else {
        // edgeVis[i] belongs to the edge from point i to i + 1, and entry n - 1 to the closing
        // edge. An empty vector means all edges are visible; hidden ones cannot be picked.
        for (size_t i = 0; i + 1 < n; ++i)
          if (call.edgeVis.empty() || call.edgeVis[i]) addLine(v[i], v[i + 1]);
        if (call.closed && n > 2 && (call.edgeVis.empty() || call.edgeVis[n - 1])) addLine(v[n - 1], v[0]);
      }
    }
    double dist = 0.0;
    call.hit = regionHits(*region_, shape, dist);
    if (call.hit) {
      // The hit code is set but not cleared here, and the distance only shrinks, so results build
      // up over several draw calls.
      hitCode_ = TRUE;
      const DWORD d = static_cast<DWORD>(std::lround(dist));
      if (d < hitDistance_) hitDistance_ = d;
    }
  }
  // The call is recorded whether or not it was hit, and moving it leaves the caller's object
  // spent.
  calls_.push_back(std::move(call));
}

void GraphicsWindow::polyline(int ct, Point3* xyz, Point3*, int closed, int* es) {
  if (ct <= 0 || !xyz) return;
  GWDrawCall c;
  c.kind = GWDrawCall::Polyline;
  c.color = colors_[LINE_COLOR];
  c.points.assign(xyz, xyz + ct);
  c.closed = closed != 0;
  // es must hold one flag per edge: four points need 4 flags when closed and 3 when open.
  const int edges = c.closed ? ct : ct - 1;
  if (es) c.edgeVis.assign(es, es + std::max(edges, 0));
  emit(c, false);
}

void GraphicsWindow::segment(Point3* xyz, int vis) {
  // An invisible segment is neither recorded nor picked.
  if (!xyz || !vis) return;
  GWDrawCall c;
  c.kind = GWDrawCall::Segment;
  c.color = colors_[LINE_COLOR];
  c.points.assign(xyz, xyz + 2);
  c.inSegments = inSegments_;
  emit(c, false);
}

void GraphicsWindow::marker(Point3* xyz, MarkerType type) {
  if (!xyz) return;
  GWDrawCall c;
  c.kind = GWDrawCall::Marker;
  c.color = colors_[LINE_COLOR];
  c.points.push_back(*xyz);
  c.marker = type;
  emit(c, false);
}

void GraphicsWindow::text(Point3* xyz, const MCHAR* s) {
  if (!xyz || !s) return;
  GWDrawCall c;
  c.kind = GWDrawCall::Text;
  c.color = colors_[TEXT_COLOR];
  c.points.push_back(*xyz);
  c.text = s;
  emit(c, true);
}

void GraphicsWindow::wText(IPoint3* xyz, const MCHAR* s) {
  if (!xyz || !s) return;
  GWDrawCall c;
  c.kind = GWDrawCall::Text;
  c.color = colors_[TEXT_COLOR];
  c.screen.push_back(*xyz);
  c.text = s;
  emit(c, true);
}

void GraphicsWindow::getTextExtents(const MCHAR* s, SIZE* sp) {
  if (!sp) return;
  // Uses a fixed cell of 7 by 14 pixels for each UTF-16 unit, so "abc" measures 21 by 14. A null
  // string has width 0 but keeps the height. Text picking uses this same box.
  const size_t n = s ? std::char_traits<char16_t>::length(s) : 0;
  sp->cx = static_cast<LONG>(7 * n);
  sp->cy = 14;
}

void GraphicsWindow::triangle(Point3* xyz, Point3*) {
  if (!xyz) return;
  GWDrawCall c;
  c.kind = GWDrawCall::Triangle;
  c.color = colors_[FILL_COLOR];
  c.points.assign(xyz, xyz + 3);
  emit(c, true);
}

void GraphicsWindow::triangleN(Point3* xyz, Point3* nor, Point3* uvw) {
  (void)nor;
  (void)uvw;
  triangle(xyz, nullptr);
}

namespace {
Point3 uiColors[COLOR_TOTAL];
bool uiColorsSet = false;
void defaultUiColors() {
  // Fills the defaults once, on first use. SetUIColor calls this before storing, since a later
  // first read would otherwise overwrite the colour just set.
  if (uiColorsSet) return;
  uiColorsSet = true;
  for (Point3& c : uiColors) c = Point3(0.5f, 0.5f, 0.5f);
  uiColors[COLOR_SELECTION] = Point3(1.0f, 1.0f, 1.0f);
  uiColors[COLOR_SUBSELECTION] = Point3(1.0f, 0.0f, 0.0f);
  uiColors[COLOR_FREEZE] = Point3(0.53f, 0.53f, 0.53f);
  uiColors[COLOR_LIGHT_OBJ] = Point3(0.9f, 0.9f, 0.0f);
  uiColors[COLOR_TARGET_LINE] = Point3(0.3f, 0.3f, 0.7f);
}
}  // namespace

Point3 GetUIColor(int which) {
  defaultUiColors();
  // An index out of range yields a default Point3 here and is ignored by SetUIColor.
  return which >= 0 && which < COLOR_TOTAL ? uiColors[which] : Point3();
}

void SetUIColor(int which, Point3 clr) {
  defaultUiColors();
  if (which >= 0 && which < COLOR_TOTAL) uiColors[which] = clr;
}
