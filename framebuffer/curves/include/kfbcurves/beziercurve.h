#pragma once
// The editable curve y = f(x) behind the frame buffer's curve editor and its
// curves correction: ordered keys, one cubic Bezier segment between two
// neighbours whose inner control points are the keys' handles. It evaluates
// exactly or through a lazily filled sampling table, answers hit tests and
// box selections, and applies edits with its ordering and clamping rules.
// It also reads and writes its own curve files (.bcurve records) and the
// Photoshop curves file (.acv). No lock: its owner serialises edits.
#include <cstdint>
#include <memory>
#include <vector>

class PStream;

struct BezierPoint {
  std::int32_t selectedPart = 0;  // 0 none, 1 the key, 2 its in-handle, 3 its out-handle
  float inHandle[2] = {0.0f, 0.0f};
  float outHandle[2] = {0.0f, 0.0f};
  float x = 0.0f, y = 0.0f;
  std::int32_t type = 0;  // 0 free, 1 Bezier, 2 Bezier-smooth
};

struct CurveSample {
  std::int32_t stamp;
  float value;
};

class BezierCurve {
 public:
  BezierCurve();
  BezierCurve(const BezierCurve& other);
  BezierCurve& operator=(const BezierCurve& other);
  ~BezierCurve();

  // ---- Evaluation and the sampling table.
  float eval(float x) const;
  float evalCached(float x);
  void setTableRange(float requestedStep, float a, float b);
  void setStep(float requestedStep);
  float getStep() const { return step; }
  int tableSize() const { return static_cast<int>(table.size()); }
  int expectedTableSize() const;
  bool isTableValid() const { return tableValid; }
  void prepareTable();
  void boundingBox(float min[2], float max[2]) const;
  void setPickParameters(float radius, float sx, float sy);

  // ---- Selection and picking.
  int pick(float x, float y, bool handles, bool anyKey) const;
  bool closestCurvePoint(float& x, float& y);
  int selectInBox(const float lo[2], const float hi[2], bool clearOthers);
  void deselectAll();
  void setSelection(int index, int part);
  int selectedCount() const;
  int selectedIndex(int n) const;

  // ---- Editing.
  int insertPoint(float x, float y, int type, bool localInvalidate, bool freeEnds);
  int removePoint(int index, bool localInvalidate);
  void setType(int index, int type, bool localInvalidate, bool freeEnds);
  void moveKey(int index, float x, float y, bool localInvalidate, bool endsMovable, bool freeEnds);
  void moveOutHandle(int index, float x, float y, bool proportional, bool localInvalidate, bool freeEnds);
  void moveInHandle(int index, float x, float y, bool proportional, bool localInvalidate, bool freeEnds);
  void moveSelectionBy(const float delta[2], bool proportional, bool localInvalidate, bool endsMovable, bool freeEnds);
  void moveSelectionTo(float x, float y, bool localInvalidate, bool endsMovable, bool freeEnds);
  void clear();

  // ---- Files. The readers take outside bytes: every count is bounded by
  // the bytes left, every read must be whole, and a refused read leaves
  // the stream where it began (the curve is cleared).
  bool writeRecord(PStream& s) const;
  bool readRecord(PStream& s);
  bool canExportAcv() const;
  // Writes at most 16 points: the sample budget is trimmed to fit.
  bool writeAcvCurve(PStream& s) const;
  bool readAcvCurve(PStream& s);
  // The points writeAcvCurve writes, (x, y) in order.
  std::vector<std::pair<float, float>> acvSamples() const;

  // ---- Keys and fields.
  int count() const { return static_cast<int>(points.size()); }
  const BezierPoint& point(int i) const { return *points[static_cast<std::size_t>(i)]; }
  float xMin = 0.0f, yMin = -1e20f, xMax = 1.0f, yMax = 1e20f;
  float pickRadius = 0.01f, scaleX = 1.0f, scaleY = 1.0f;
  std::uint32_t lineColor = 0, lineWidth = 1;
  bool hidden = false;
  float tableMin() const { return tableLo; }
  float tableMax() const { return tableHi; }
  std::int32_t generation() const { return stamp; }

 private:
  void segmentPoint(int from, int to, float t, float out[2]) const;
  void clampHandles(int i, bool freeEnds);
  void invalidateAfter(int i);
  void updateAround(int i, bool localInvalidate);
  void moveHandle(int i, bool in, float x, float y, bool proportional, bool localInvalidate, bool freeEnds);
  void limitsOf(int i, float& lo, float& hi) const;
  BezierPoint& key(int i) { return *points[static_cast<std::size_t>(i)]; }
  const BezierPoint& key(int i) const { return *points[static_cast<std::size_t>(i)]; }
  int last() const { return count() - 1; }

  std::vector<std::unique_ptr<BezierPoint>> points;
  std::vector<CurveSample> table;
  bool tableValid = false;
  std::int32_t stamp = 0;
  float step = 5e-5f, inverseStep = 20000.0f;
  float tableLo = 0.0f, tableHi = 1.0f;
};

// The Bezier curve file of a curve set, and the Photoshop curves file of
// one curve (the reader takes the file's first curve). Readers answer 1
// loaded (the set replaced), 0 refused: the set keeps its curves and the
// stream is back where the load began.
int writeBezierFile(PStream& s, const std::vector<const BezierCurve*>& curves);
int readBezierFile(PStream& s, std::vector<std::unique_ptr<BezierCurve>>& set);
int writeAcvFile(PStream& s, const BezierCurve& curve);
int readAcvFile(PStream& s, std::vector<std::unique_ptr<BezierCurve>>& set);
