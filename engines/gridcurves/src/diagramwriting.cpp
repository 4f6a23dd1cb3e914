/*
 * Writes an edited curve back to the parameters by comparing it with the stored one and setting
 * the elements that differ. Both writers read first and return false, having written nothing, when
 * that read fails; a changed point count resizes the arrays before any element is set. begin and
 * accept of DiagramUndoStep bracket changes, so that Max's hold system keeps them as one undo
 * entry.
 */
#include "gridcurves/diagramwriting.h"

#include <string>

#include "max/core/hold.h"

namespace {
constexpr float unset = 3.4028235e38f;
}

bool writePowerCurve(TorvinParams& params, double time, int kind, int channel, const CurveData& edited) {
  CurveData current;
  if (!params.getPowerCurve(current, time, kind, channel)) return false;
  const std::string base = std::string(kind == 0 ? "epower_" : "tpower_") + channelSuffix(channel);
  // With the suffix written as S and kind 0, p becomes epower_S.epower_S_p.
  const std::string p = base + "." + base + "_p", v = base + "." + base + "_v", k = base + "." + base + "_i";
  const int n = edited.pointCount();
  if (current.pointCount() != n) {
    for (const std::string* name : {&p, &v, &k}) params.setCount(name->c_str(), n);
    // New elements never match: they are all written.
    current.resize(n, unset, unset, 8, false);
  }
  for (int i = 0; i < n; ++i) {
    const size_t j = size_t(i);
    // Moving one point sideways sets one x and leaves the other elements alone.
    if (current.x[j] != edited.x[j]) params.setFloat(p.c_str(), edited.x[j], time, i);
    if (current.y[j] != edited.y[j]) params.setFloat(v.c_str(), edited.y[j], time, i);
    if (current.types[j] != edited.types[j]) params.setInt(k.c_str(), edited.types[j], time, i);
  }
  return true;
}

bool writeColorCurve(TorvinParams& params, double time, int kind, int channel, const ColorCurveData& edited) {
  ColorCurveData current;
  if (!params.getColorCurve(current, time, kind, channel)) return false;
  const std::string base = std::string(kind == 0 ? "ecolor_" : "dcolor_") + channelSuffix(channel);
  const std::string positions = base + "." + base + "p", colours = base + "." + base + "c";
  const int n = edited.pointCount();
  // After a resize every element is written, since current still has its old length; resized is
  // tested first and keeps the loop from indexing past it.
  const bool resized = current.pointCount() != n;
  if (resized) {
    params.setCount(positions.c_str(), n);
    params.setCount(colours.c_str(), n);
  }
  for (int i = 0; i < n; ++i) {
    const float pos = edited.position.knots[i].value;
    const float c[3] = {edited.red.knots[i].value, edited.green.knots[i].value, edited.blue.knots[i].value};
    if (resized || current.position.knots[i].value != pos) params.setFloat(positions.c_str(), pos, time, i);
    if (resized || current.red.knots[i].value != c[0] || current.green.knots[i].value != c[1] ||
        current.blue.knots[i].value != c[2])
      params.setPoint3(colours.c_str(), c, time, i);
  }
  return true;
}

void DiagramUndoStep::begin() { theHold.Begin(); }
void DiagramUndoStep::accept() { theHold.Accept(u"Parameter Change"); }
