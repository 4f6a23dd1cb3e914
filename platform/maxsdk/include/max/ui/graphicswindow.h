#pragma once
// The viewport's graphics window. Nothing reaches a screen: every drawing
// call is projected through the window's view and kept in its record, so a
// test reads what an object drew, where on the window it landed and in
// which colour and mode. With the pick bit in the render limits and a hit
// region set, the calls draw nothing and test their primitives against the
// region instead, setting the hit code when one touches it.
#include <string>
#include <vector>

#include "max/core/maths.h"
#include "max/core/strings.h"
#include "win32/gdi.h"

class KMAX_API IPoint3 {
 public:
  int x = 0, y = 0, z = 0;
  constexpr IPoint3() = default;
  constexpr IPoint3(int x_, int y_, int z_) : x(x_), y(y_), z(z_) {}
  bool operator==(const IPoint3& o) const { return x == o.x && y == o.y && z == o.z; }
};

// Render limits and modes.
constexpr DWORD GW_WIREFRAME = 0x0000001;
constexpr DWORD GW_ILLUM = 0x0000002;
constexpr DWORD GW_FLAT = 0x0000004;
constexpr DWORD GW_SPECULAR = 0x0000008;
constexpr DWORD GW_TEXTURE = 0x0000010;
constexpr DWORD GW_Z_BUFFER = 0x0000020;
constexpr DWORD GW_PERSP_CORRECT = 0x0000040;
constexpr DWORD GW_POLY_EDGES = 0x0000080;
constexpr DWORD GW_BACKCULL = 0x0000100;
constexpr DWORD GW_TWO_SIDED = 0x0000200;
constexpr DWORD GW_COLOR_VERTS = 0x0000400;
constexpr DWORD GW_SHADE_CVERTS = 0x0000800;
constexpr DWORD GW_PICK = 0x0001000;
constexpr DWORD GW_BOX_MODE = 0x0002000;
constexpr DWORD GW_ALL_EDGES = 0x0004000;
constexpr DWORD GW_VERT_TICKS = 0x0008000;

// Which colour setColor sets.
enum ColorType { LINE_COLOR, FILL_COLOR, TEXT_COLOR, CLEAR_COLOR };

enum MarkerType {
  POINT_MRKR,
  HOLLOW_BOX_MRKR,
  PLUS_SIGN_MRKR,
  ASTERISK_MRKR,
  X_MRKR,
  BIG_BOX_MRKR,
  CIRCLE_MRKR,
  TRIANGLE_MRKR,
  DIAMOND_MRKR,
  SM_HOLLOW_BOX_MRKR,
  SM_CIRCLE_MRKR,
  SM_TRIANGLE_MRKR,
  SM_DIAMOND_MRKR,
  DOT_MRKR,
  SM_DOT_MRKR,
  BOX2_MRKR,
  BOX3_MRKR,
  BOX4_MRKR,
  BOX5_MRKR,
  BOX6_MRKR,
  BOX7_MRKR,
  DOT2_MRKR,
  DOT3_MRKR,
  DOT4_MRKR,
  DOT5_MRKR,
  DOT6_MRKR,
  DOT7_MRKR
};

// Hit types a host hands to HitTest, and the regions they make.
constexpr int HITTYPE_POINT = 1;
constexpr int HITTYPE_BOX = 2;
constexpr int HITTYPE_CIRCLE = 3;
constexpr int HITTYPE_SOLID = 4;
constexpr int HITTYPE_FENCE = 5;
constexpr int HITTYPE_LASSO = 6;

constexpr DWORD POINT_RGN = 0x0001;
constexpr DWORD RECT_RGN = 0x0002;
constexpr DWORD CIRCLE_RGN = 0x0004;
constexpr DWORD FENCE_RGN = 0x0008;

// Flags of HitTest: selected nodes only; stop at the first hit.
constexpr int HIT_SELONLY = 0x0001;
constexpr int HIT_ABORTONHIT = 0x0008;

class KMAX_API HitRegion {
 public:
  DWORD type = POINT_RGN;
  // Crossing: a primitive that touches the region hits; otherwise only one
  // that lies inside it.
  int crossing = TRUE;
  // Pixels a point region reaches around its point.
  int epsilon = 0;
  IPoint2 pt;
  RECT rect{0, 0, 0, 0};  // left <= right, top <= bottom
  IPoint2 center;
  int radius = 0;
  std::vector<IPoint2> fence;  // corners of a closed polygon
};

// A region of `type` from the host's points: a point for HITTYPE_POINT and
// HITTYPE_SOLID; two corners in any order for HITTYPE_BOX; the centre and a
// point on the rim for HITTYPE_CIRCLE; for HITTYPE_FENCE and HITTYPE_LASSO,
// p[0].x is the number of corners and the corners follow it. An unknown
// type, or a fence of fewer than three corners, gives a point region at
// p[0].
KMAX_API void MakeHitRegion(HitRegion& hr, int type, int crossing, int epsi, IPoint2* p);

// What the window shades with (the lights and material of a shaded view).
class KMAX_API Material {
 public:
  Point3 Ka{0.3f, 0.3f, 0.3f}, Kd{0.7f, 0.7f, 0.7f}, Ks{0.9f, 0.9f, 0.9f};
  float shininess = 0.0f, shinStrength = 0.0f, opacity = 1.0f, selfIllum = 0.0f;
};

// One drawing call as the window received it.
struct GWDrawCall {
  enum Kind { Polyline, Segment, Marker, Text, Triangle };
  Kind kind = Polyline;
  Matrix3 transform;            // the window's transform at the call
  DWORD rndLimits = 0;          // the window's render limits at the call
  Point3 color;                 // line colour (fill colour for triangles, text colour for text)
  std::vector<Point3> points;   // as given: object space (window space for wText/hText)
  std::vector<IPoint3> screen;  // window position of each point (y down, z the depth)
  std::vector<int> edgeVis;     // polyline: each edge's visibility (all 1 when none given)
  bool closed = false;
  bool inSegments = false;  // a segment between startSegments and endSegments
  bool picking = false;     // drawn only to test against the hit region
  bool hit = false;         // in picking: it touched the region
  int marker = 0;
  std::u16string text;
};

class KMAX_API GraphicsWindow {
 public:
  GraphicsWindow();
  virtual ~GraphicsWindow();

  // The window's view: world to view space (the eye looking down -Z, +Y
  // up), a perspective view of horizontal field of view `fovOrWidth` or a
  // parallel one `fovOrWidth` world units wide, over width x height pixels.
  void setView(const Matrix3& worldToView, bool perspective, float fovOrWidth, int width, int height);
  const Matrix3& getViewTM() const { return view_; }
  int isPerspectiveView() const { return persp_ ? 1 : 0; }
  float getViewFOV() const { return persp_ ? fovOrWidth_ : 0.0f; }
  float getViewWidth() const { return persp_ ? 0.0f : fovOrWidth_; }
  int getWinSizeX() const { return width_; }
  int getWinSizeY() const { return height_; }

  // Object to world for the calls that follow.
  virtual void setTransform(const Matrix3& m) { tm_ = m; }
  virtual Matrix3 getTransform() { return tm_; }
  // Render limits: the most the window may use; the mode is what it uses.
  virtual void setRndLimits(DWORD l) { limits_ = l; }
  virtual DWORD getRndLimits() { return limits_; }
  virtual DWORD getRndMode() { return limits_; }

  virtual void setColor(ColorType t, float r, float g, float b);
  virtual void setColor(ColorType t, Point3 clr) { setColor(t, clr.x, clr.y, clr.z); }
  Point3 getColor(ColorType t) const { return colors_[t]; }
  virtual void setMaterial(const Material& m, int index = 0);
  virtual Material* getMaterial() { return &material_; }

  // An object-space point in window coordinates (x right, y down, z the
  // distance in front of the eye); the answer is 0 when the point is in
  // front of the eye and inside the window, else non-zero.
  virtual DWORD transPoint(const Point3* in, Point3* out);
  virtual DWORD wTransPoint(const Point3* in, IPoint3* out);

  // Lines. `es` (optional) holds each edge's visibility; a closed line
  // joins its last point to its first.
  virtual void polyline(int ct, Point3* xyz, Point3* rgb, int closed, int* es);
  virtual void startSegments() { inSegments_ = true; }
  // A two-point line; `vis` 0 draws nothing.
  virtual void segment(Point3* xyz, int vis);
  virtual void endSegments() { inSegments_ = false; }
  virtual void marker(Point3* xyz, MarkerType type);
  // Text with the top left corner of its box at an object-space point, and
  // at a window point.
  virtual void text(Point3* xyz, const MCHAR* s);
  virtual void wText(IPoint3* xyz, const MCHAR* s);
  virtual void hText(IPoint3* xyz, const MCHAR* s) { wText(xyz, s); }
  // The window's font is fixed: 7 pixels a character, 14 pixels high.
  virtual void getTextExtents(const MCHAR* s, SIZE* sp);
  virtual void startTriangles() {}
  virtual void triangle(Point3* xyz, Point3* rgb);
  virtual void triangleN(Point3* xyz, Point3* nor, Point3* uvw);
  virtual void endTriangles() {}

  // Hit testing.
  virtual void setHitRegion(HitRegion* rgn);
  virtual HitRegion* getHitRegion() { return region_; }
  virtual void clearHitCode() {
    hitCode_ = FALSE;
    hitDistance_ = 0xFFFFFFFF;
  }
  virtual BOOL checkHitCode() { return hitCode_; }
  virtual void setHitCode(BOOL h) { hitCode_ = h; }
  // Pixels from the region's point to the nearest primitive that hit.
  virtual DWORD getHitDistance() { return hitDistance_; }
  virtual void setHitDistance(DWORD d) { hitDistance_ = d; }
  // Whether the calls test rather than draw.
  bool picking() const { return (limits_ & GW_PICK) != 0 && region_ != nullptr; }

  // The record.
  const std::vector<GWDrawCall>& calls() const { return calls_; }
  void clearCalls() { calls_.clear(); }

 private:
  struct Projected {
    Point3 p;  // window x, y and depth
    bool front;
  };
  Projected project(const Point3& objectPoint) const;
  // Records the call; in picking tests it against the region.
  void emit(GWDrawCall& call, bool area);
  bool testLines(const std::vector<Projected>& pts, const std::vector<std::pair<int, int>>& lines, bool area,
                 DWORD& distance) const;

  Matrix3 view_;
  bool persp_ = true;
  float fovOrWidth_ = 0.7853982f;
  int width_ = 640, height_ = 480;
  Matrix3 tm_;
  DWORD limits_ = GW_Z_BUFFER | GW_ILLUM | GW_FLAT | GW_SPECULAR | GW_TEXTURE;
  Point3 colors_[4];
  Material material_;
  bool inSegments_ = false;
  HitRegion* region_ = nullptr;
  BOOL hitCode_ = FALSE;
  DWORD hitDistance_ = 0xFFFFFFFF;
  std::vector<GWDrawCall> calls_;
};

// Colours of the host's user interface.
constexpr int COLOR_SELECTION = 0;
constexpr int COLOR_SUBSELECTION = 1;
constexpr int COLOR_FREEZE = 2;
constexpr int COLOR_CAMERA_OBJ = 30;
constexpr int COLOR_LIGHT_OBJ = 35;
constexpr int COLOR_TARGET_LINE = 36;
constexpr int COLOR_TOTAL = 128;
// The colour `which` (black for one out of range).
KMAX_API Point3 GetUIColor(int which);
// Host: sets colour `which` (ignored out of range).
KMAX_API void SetUIColor(int which, Point3 clr);
