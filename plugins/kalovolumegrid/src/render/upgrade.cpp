// The scene upgrade: what each format version changed in the render
// parameters, applied in turn to a scene saved by an older version.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "accessors.h"
#include "basecomponent/basecomponent.h"
#include "component.h"
#include "controls/blackbody.h"
#include "controls/spline.h"
#include "hostcontrols/diagramcontrol.h"
#include "max/core/constants.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "render/cacheinput.h"
#include "render/supportops.h"
#include "volumegrid/curvedata.h"
#include "volumegridobject.h"

namespace KaloVolumeGridPlugin {

namespace {

// The two arrays run in parallel: slot k pairs a legacy table's suffix with its channel number, so
// slot 3 is suffix f and channel 10. Their order must stay the same in both.
const char kLetters[4] = {'t', 's', 'v', 'f'};
const int kChannels[4] = {1, 2, 3, 10};

// Slot 0 with base "epower" gives "epower_t"; k must be 0 to 3.
std::string legacy(const char* base, int k) { return std::string(base) + "_" + kLetters[k]; }

// Turns a channel number into a slot, so 10 gives 3. A channel outside the list gives -1, which
// callers must rule out before they index with it.
int channelSlot(int channel) {
  for (int k = 0; k < 4; k++)
    if (kChannels[k] == channel) return k;
  return -1;
}

// A legacy table of (position, value, -) elements read as a curve of key
// triplets.
Bezier tableCurve(RendComponentMax& c, const std::string& name) {
  // Each element becomes one point in table order and its third component is dropped. Nothing here
  // checks that the count is a multiple of three.
  Bezier b;
  const int n = c.getCount(name.c_str());
  for (int i = 0; i < n; i++) {
    float p[3];
    c.getPoint3(name.c_str(), 0, p, i);
    b.points.append(Bezier::Point(p[0], p[1]));
  }
  return b;
}

// The third component is written as 0, so whatever the element held there is lost.
void setElement(RendComponentMax& c, const std::string& name, int i, float x, float y) {
  c.setValue(name.c_str(), 0, Point3(x, y, 0.0f), i);
}

// The mesher flag wins over geommode when both are on. The results use the numbering from before
// step 20, which later turns 4 into 1 and 6 into 3.
int oldRenderMode(RendComponentMax& c) {
  if (c.getInt("mesher", 0)) return c.getInt("ocean", 0) ? 2 : 1;
  if (c.getInt("geommode", 0)) {
    if (c.getInt("rendsolid", 0)) return 6;
    return c.getInt("heathaze", 0) ? 5 : 4;
  }
  return 0;
}

// Replaces the curve of the channel that earg selects with 20 evenly spaced keys taken from the
// old curve. The other channels keep their tables.
void resampleFirePower(RendComponentMax& c) {
  const int k = channelSlot(c.getInt("earg", 0));
  if (k < 0) return;
  const std::string name = legacy("epower", k);
  const Bezier curve = tableCurve(c, name);
  const int n = curve.points.count;
  // An empty table, or one that is not made of whole triplets, is left as it is.
  if (n == 0 || n % 3 != 0) return;
  // A triplet is handle, key, handle, so index 1 is the first key and n - 2 the last. With keys
  // from 0 to 100 the samples start at -5 and go up by 5.5, the last one at 99.5.
  const float x0 = curve.points[1].x, x1 = curve.points[n - 2].x;
  float w = x1 - x0;
  const float start = x0 - w / 20;
  w = w * 1.1f;
  const float step = w / 20;
  // The old curve was copied into memory above, so resizing and overwriting the table does not
  // disturb the sampling.
  c.setCount(name.c_str(), 60);
  for (int i = 0; i < 20; i++) {
    const float x = start + float(i) * step;
    const float y = curve.eval(x);
    // The rise over a quarter step to the right is mirrored to the left, which puts both handles
    // on one straight line through the key.
    const float dy = curve.eval(x + 0.25f * step) - y;
    setElement(c, name, 3 * i + 1, x, y);
    setElement(c, name, 3 * i, x - 0.25f * step, y - dy);
    setElement(c, name, 3 * i + 2, x + 0.25f * step, y + dy);
  }
}

// Whether the scene node holds a light object.
bool isLightNode(INode* node) {
  // FindBaseObject looks beneath any modifiers, so a light that carries some is still recognised.
  Object* o = node ? node->GetObjectRef() : nullptr;
  if (o) o = o->FindBaseObject();
  return o && o->SuperClassID() == LIGHT_CLASS_ID;
}

// A light already set in gpu_lightnode is taken first. Otherwise the scene's light is used if
// there is exactly one; with none or several the choice would be arbitrary, so none is made.
void pickPreviewLight(RendComponentMax& c) {
  INode* chosen = c.getNode("gpu_lightnode", 0);
  if (!chosen) {
    Tab<INode*> nodes;
    if (Interface* ip = GetCOREInterface()) KaloComponents::collectNodes(ip->GetRootNode(), nodes, nullptr);
    int lights = 0;
    for (int i = 0; i < nodes.Count(); i++) {
      if (!isLightNode(nodes[i])) continue;
      lights++;
      chosen = nodes[i];
    }
    if (lights != 1) chosen = nullptr;
  }
  // The preview lights are included whether or not one was found.
  c.setInt("gpu_light_incl", 1);
  if (!chosen) return;
  // The list is emptied first so that it ends up with just the chosen light. When no light was
  // chosen it keeps its old contents.
  c.setCount("gpu_lightnodes", 0);
  c.append("gpu_lightnodes", 1, &chosen);
  c.setInt("gpu_light_incl", 1);
}

// Strips the handles from the triplets, leaving one element per key. Six elements lose 5, 3, 2 and
// 0, so the old 1 and 4 remain.
void keepOnlyKeys(RendComponentMax& c) {
  for (const char* base : {"epower", "transp"}) {
    for (int k = 0; k < 4; k++) {
      const std::string name = legacy(base, k);
      const int n = c.getCount(name.c_str());
      // Going from the last triplet to the first keeps the indices of those still to be handled
      // valid, as does deleting the later handle first.
      for (int j = n / 3 - 1; j >= 0; j--) {
        c.deleteElements(name.c_str(), 3 * j + 2, 1);
        c.deleteElements(name.c_str(), 3 * j, 1);
      }
    }
  }
}

// Limits the values to -0.05 to 1.05, so 1.3 becomes 1.05, and leaves the positions and third
// components alone.
void clampOpacityTables(RendComponentMax& c) {
  for (int k = 0; k < 4; k++) {
    const std::string name = legacy("transp", k);
    const int n = c.getCount(name.c_str());
    for (int i = 0; i < n; i++) {
      float p[3];
      c.getPoint3(name.c_str(), 0, p, i);
      c.setValue(name.c_str(), 0, Point3(p[0], std::clamp(p[1], -0.05f, 1.05f), p[2]), i);
    }
  }
}

// The fire power curves in physical units: emission divided by the
// blackbody luminance and the colour gradient's brightness, normalised to
// at most 1 with the multiplier taking the rest.
void physicalFireUnits(RendComponentMax& c) {
  // The mode was set by step 7. Modes 0 and 1 work through emult, mode 2 through etmult with the
  // blackbody share switched off.
  const int m = c.getInt("fire_opacity_mode", 0);
  if (m == 1) c.setFloat("emult", c.getFloat("emult", 0) / 100);
  if (m == 2) {
    c.setFloat("etmult", c.getFloat("etmult", 0) / 1000000);
    c.setFloat("blackbody", 0.0f);
  }
  // One gradient, that of the channel earg selects, serves the curves of all four slots below. In
  // mode 2, or with an unlisted channel, it stays empty.
  const int earg = channelSlot(c.getInt("earg", 0));
  ColorCurveData gradient;
  if (earg >= 0 && m != 2) {
    const std::string px = legacy("ecolorx", earg), py = legacy("ecolory", earg);
    // The shorter table sets the count, so a position without a colour is not read.
    const int n = std::min(c.getCount(px.c_str()), c.getCount(py.c_str()));
    for (int i = 0; i < n; i++) {
      const Point3 col = c.getColor(py.c_str(), 0, i);
      gradient.insertPoint(c.getFloat(px.c_str(), 0, i), Rgb{col.x, col.y, col.z});
    }
  }
  // Factor per slot that turns a key's position into an index of the blackbody table: in slot 1 a
  // position of 0.5 reads entry 1500.
  const float scales[4] = {1, 3000, 10, 3000};
  const BlackBodyTable* blackbody = getBlackBodyTable();
  for (int k = 0; k < 4; k++) {
    const std::string name = legacy("epower", k);
    const int n = c.getCount(name.c_str());
    std::vector<Vector2> points;
    float top = 0;
    auto at = [&](int i) {
      float p[3];
      c.getPoint3(name.c_str(), 0, p, i);
      return Vector2{p[0], p[1]};
    };
    if (m == 0 || m == 1) {
      for (int j = 0; 3 * j + 2 < n; j++) {
        const Vector2 a = at(3 * j), key = at(3 * j + 1), b = at(3 * j + 2);
        const float t = key.x * scales[k];
        // Positions beyond the table use its first or last entry.
        const long index = std::clamp(std::lround(double(t)), 0L, long(BlackBodyTable::kSize - 1));
        const float y = 683 * blackbody->xyz[index][1];
        float v = key.y;
        // Very small luminances and positions up to 500 are not divided by, as the quotient would
        // grow without bound.
        if (y > 0.001f && t > 500) v /= y;
        const Rgb g = gradient.evalColor(key.x);
        const float mean = (g.r + g.g + g.b) / 3;
        // A black gradient gives no brightness to divide by.
        if (mean > 0) v /= mean;
        top = std::max(top, v);
        // Both handles take the key's new value and keep their own positions, so the curve is flat
        // at each key.
        points.push_back({a.x, v});
        points.push_back({key.x, v});
        points.push_back({b.x, v});
      }
      // A curve whose first key is not below zero gets an extra key of -0.01 in front: at 300 in
      // slot 0, at 0 in the others, provided the first key lies beyond that position.
      if (points.size() >= 3 && points[1].y > -0.001f) {
        if (k == 0) {
          if (points[1].x > 301) {
            points.insert(points.begin(), {{290, -0.01f}, {300, -0.01f}, {310, -0.01f}});
          } else {
            // A slot 0 curve that starts at 301 or lower has no room for the extra key. Its values
            // are divided by the emission scale instead, where a scale of 0 counts as 1.
            c.setFloat("blackbody", 0.0f);
            const float scale = c.getEmissionScale(0);
            const float inverse = scale != 0 ? 1 / scale : 1;
            // The peak is scaled along with the points so that it still matches them when the
            // curve is normalised.
            top *= inverse;
            for (Vector2& p : points) p.y *= inverse;
          }
        } else if (points[1].x > 0.001f) {
          points.insert(points.begin(), {{-1, -0.01f}, {0, -0.01f}, {1, -0.01f}});
        }
      }
    } else {
      // The points are taken over with their handles. The peak starts from the first value, not
      // from 0, so it can be negative here.
      for (int i = 0; i < n; i++) {
        points.push_back(at(i));
        top = i == 0 ? points.back().y : std::max(top, points.back().y);
      }
    }
    // The table is only enlarged, to make room for an inserted triplet: two keys take 6 elements
    // and then need 9.
    if (int(points.size()) > n) c.setCount(name.c_str(), int(points.size()));
    for (size_t i = 0; i < points.size(); i++) {
      // A peak of 4 turns 2 into 0.5, while curves that peak at 1 or less keep their values. The
      // floor of -0.05 applies after the division.
      float v = top > 1 ? points[i].y / top : points[i].y;
      if (v < -0.05f) v = -0.05f;
      setElement(c, name, int(i), points[i].x, v);
    }
    // The selected channel's peak moves into the multiplier, so curve times multiplier stays the
    // same: a peak of 4 with multiplier 1 becomes a peak of 1 with multiplier 4.
    if (k == earg && top > 1) {
      const char* multiplier = m == 2 ? "etmult" : "emult";
      c.setFloat(multiplier, c.getFloat(multiplier, 0) * top);
    }
  }
  clampOpacityTables(c);
}

// Copies the legacy tables into separate ones for position, value and so on. It expects step 16 to
// have run, so that each power or opacity element is one key. The legacy tables are read but not
// cleared.
void presentCurveTables(RendComponentMax& c) {
  for (int k = 0; k < 4; k++) {
    const int channel = kChannels[k];
    for (int curve = 0; curve < 2; curve++) {
      const std::string px = legacy(curve == 0 ? "ecolorx" : "dcolorx", k);
      const std::string py = legacy(curve == 0 ? "ecolory" : "dcolory", k);
      const char* pos = colorCurveKey(curve, 0, channel);
      const char* col = colorCurveKey(curve, 1, channel);
      const int n = c.getCount(px.c_str());
      c.setCount(pos, n);
      c.setCount(col, n);
      for (int i = 0; i < n; i++) {
        c.setValue(pos, 0, c.getFloat(px.c_str(), 0, i), i);
        c.setValue(col, 0, c.getColor(py.c_str(), 0, i), i);
      }
    }
    // Curve 0 is read from the epower tables and curve 2 from the transp ones.
    for (int curve : {0, 2}) {
      const std::string from = legacy(curve == 0 ? "epower" : "transp", k);
      const int n = c.getCount(from.c_str());
      for (int sel = 0; sel < 3; sel++) c.setCount(powerCurveKey(curve, sel, channel), n);
      for (int i = 0; i < n; i++) {
        float p[3];
        c.getPoint3(from.c_str(), 0, p, i);
        c.setValue(powerCurveKey(curve, 0, channel), 0, p[0], i);
        c.setValue(powerCurveKey(curve, 1, channel), 0, p[1], i);
        // The third table gets the constant 3 for each key; the legacy third component is not
        // carried over.
        c.setValue(powerCurveKey(curve, 2, channel), 0, 3, i);
      }
    }
  }
}

// Changes the scene's atmosphere, not the component. The search ends at the first effect of the
// grid's class, even if its block lacks the parameter.
void stopProbabilisticRendering() {
  Interface* ip = GetCOREInterface();
  if (!ip) return;
  for (int i = 0; i < ip->NumAtmospheric(); i++) {
    Atmospheric* a = ip->GetAtmospheric(i);
    if (!a || a->ClassID() != kAtmosClassId) continue;
    IParamBlock2* pb = a->GetParamBlock(0);
    if (pb && pb->GetDesc() && pb->GetDesc()->IDtoIndex(1) >= 0) pb->SetValue(1, 0, 0);
    return;
  }
}

}  // namespace

// The steps build on one another and must run in ascending order. Step 1 writes the triplets that
// 6 and 15 read, 7 sets the mode that 15 branches on, 16 strips the handles and 24 copies what is
// left. Versions without a case change nothing here.
void RendComponentMax::upgradeStep(int v) {
  switch (v) {
    case 1:
      for (const char* t : {"epower_t", "epower_s", "epower_v"}) convertLegacyCurve(t, 0x10);
      for (const char* t : {"transp_t", "transp_s", "transp_v"}) convertLegacyCurve(t, 0x4);
      break;
    case 4: setInt("rendMode", oldRenderMode(*this)); break;
    case 6: resampleFirePower(*this); break;
    case 7: setInt("fire_opacity_mode", getInt("fire_has_alpha", 0) ? 2 : getInt("no_alpha_e", 0) ? 1 : 0); break;
    case 8: {
      // If no cache is found in the folder, the saved path stays.
      const std::string found = findCacheInFolder(getString("rendinput", 0).c_str());
      if (!found.empty()) setValue("rendinput", 0, found.c_str());
      break;
    }
    case 10: pickPreviewLight(*this); break;
    // Maps an open-ended amount into the range from 0 to below 1: 0 stays 0, 1 becomes 0.5 and 3
    // becomes 0.75.
    case 12: setFloat("subred", 1 - 1 / (getFloat("subred", 0) + 1)); break;
    case 13: setInt("rendshadstep", getInt("rendstep", 0)); break;
    case 15: physicalFireUnits(*this); break;
    case 16: keepOnlyKeys(*this); break;
    case 17:
      // The old count must be tested before the next line raises it to 500, or a scene with 0
      // lights would keep al_enable on.
      if (getInt("lights", 0) == 0) setInt("al_enable", 0);
      if (getInt("lights", 0) <= 500) setInt("lights", 500);
      break;
    case 18:
      setCount("dontshow", 1);
      setInt("dontshow", getInt("dontask", 0), 0, 0);
      break;
    case 19: {
      const std::string input = owner ? owner->pathOfKind(101).ToUTF8() : std::string();
      const std::string mapping = input.empty() ? std::string() : defaultChannelMapping(input);
      if (!mapping.empty()) setValue("usrchmap", 0, mapping.c_str());
      break;
    }
    case 20: {
      // Indexed by the old mode: 1 to 3 become 4 to 6 and 4 to 6 become 1 to 3. A second run would
      // swap them back, so the step must be applied exactly once.
      static const int renumbered[7] = {0, 4, 5, 6, 1, 2, 3};
      const int m = getInt("rendMode", 0);
      if (m >= 0 && m < 7) setInt("rendMode", renumbered[m]);
      break;
    }
    case 23: stopProbabilisticRendering(); break;
    case 24: presentCurveTables(*this); break;
    default: break;
  }
}

// Turns n plain keys into n triplets of handle, key and handle. A spline is laid through the keys
// in the diagram's normalised space, its slopes give the handles, and the points are then
// converted back to values.
void RendComponentMax::convertLegacyCurve(const char* tableName, unsigned flags) {
  const int n = getCount(tableName);
  if (n <= 0) return;
  // The curve's axes as the diagram shows them (a logarithmic power axis
  // among them): the handles are shaped where the curve was drawn.
  CDiagramControl axes;
  axes.setStyle(std::uint16_t(flags & 0xFFFFu));
  std::vector<Vector2> pts(static_cast<size_t>(n)), keys(static_cast<size_t>(n));
  std::vector<bool> offAxis(static_cast<size_t>(n), false);
  for (int i = 0; i < n; i++) {
    float p[3];
    getPoint3(tableName, 0, p, i);
    keys[size_t(i)] = {p[0], p[1]};
    // A logarithmic axis has no place for zero or less: the spline takes
    // such a key at the axis's floor instead of making every handle a NaN,
    // and the key keeps its value with flat handles.
    for (int a = 0; a < 2; a++)
      if (axes.isLogAxis(a) && !(p[a] > 1e-10f)) {
        p[a] = 1e-10f;
        offAxis[size_t(i)] = true;
      }
    pts[size_t(i)] = {axes.normalizeCoord(0, p[0]), axes.normalizeCoord(1, p[1])};
  }
  TwoAxisSpline spline;
  spline.resize(n, false);
  // The opacity tables come with 0x4 and get this mode; the power tables, called with 0x10, do
  // not.
  if (flags & 0x4) spline.setMode(CSPLINE_MONOTONE | CSPLINE_CLAMP);
  for (int i = 0; i < n; i++) spline.setKnot(i, pts[size_t(i)]);
  spline.computeCoefficients();
  Bezier b;
  b.flags = BEZIER_CONSTRAINED;
  for (int i = 0; i < n; i++) {
    Vector2 h;
    // Averages the spline's symmetric differences over up to one knot on either side. On a
    // straight stretch that moves d per knot the sum is 11d, so h comes out as 0.25d.
    if (flags & 0x40) {
      for (int j = 0; j <= 10; j++)
        h += spline.evaluate(float(i) + float(j) / 10) - spline.evaluate(float(i) - float(j) / 10);
      h = h / 11 * 0.25f;
    } else {
      // The slope is per knot, so a straight stretch that moves d per knot gives handles of 0.4d.
      h = spline.derivative(float(i)) * 0.4f;
    }
    const Vector2 p = pts[size_t(i)];
    Vector2 in = p - h, out = p + h;
    // Levels the outermost handles, the first key's left one and the last key's right one.
    if (flags & 0x20) {
      if (i == 0) in.y = p.y;
      if (i == n - 1) out.y = p.y;
    }
    b.points.append(Bezier::Point(in.x, in.y));
    b.points.append(Bezier::Point(p.x, p.y));
    b.points.append(Bezier::Point(out.x, out.y));
  }
  // Handles are shortened while the points are still in normalised space, before the axes convert
  // them back.
  for (int i = 0; i < b.points.count; i++) b.shortenHandle(i);
  setCount(tableName, 0);
  setCount(tableName, 3 * n);
  for (int i = 0; i < b.points.count; i++) {
    const Vector2 key = keys[size_t(i / 3)];
    float x = axes.toValueCoord(0, b.points[i].x), y = axes.toValueCoord(1, b.points[i].y);
    // The keys stay exactly as stored (the round trip through a
    // logarithm would move them by its rounding).
    if (i % 3 == 1) x = key.x, y = key.y;
    // Restores the stored coordinate on the logarithmic axis for the key and both its handles,
    // which would otherwise sit at the floor of 1e-10.
    if (offAxis[size_t(i / 3)]) {
      if (axes.isLogAxis(0)) x = key.x;
      if (axes.isLogAxis(1)) y = key.y;
    }
    setElement(*this, tableName, i, x, y);
  }
}

}  // namespace KaloVolumeGridPlugin
