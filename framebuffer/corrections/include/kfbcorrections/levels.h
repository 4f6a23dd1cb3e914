#pragma once
// The levels correction and its histogram. The correction is a node list
// (kutils' Nodes: a black and a white point by default, piecewise linear
// between them); LevelsModel keeps the value range its bar shows, which
// grows when a node is dropped beyond it. Histogram counts the current
// image's channels and paints the bars the levels panel shows.
#include <cstdint>
#include <memory>
#include <vector>

#include "kutils/gradientnodes.h"

class PStream;

namespace KFBCorrections {

class Histogram {
 public:
  Histogram() { clear(); }

  // Counts width x height RGB float pixels (null: an empty histogram with
  // data range 0, 0) into bins bins (below 1: keep the current count).
  // -2 when no bin count results, else -1.
  int compute(int width, int height, int bins, const float* image);
  // No counts, scale 100 %, 256 bins.
  void clear();

  void setChannels(bool red, bool green, bool blue) { show[0] = red, show[1] = green, show[2] = blue; }
  void showChannel(int channel, bool on) { show[channel] = on; }
  bool shown(int channel) const { return show[channel]; }
  void setViewRange(float lo, float hi) { viewMin = lo, viewMax = hi; }
  void getDataRange(float& lo, float& hi) const { lo = dataMin, hi = dataMax; }
  int binCount() const { return bins; }
  // Null when nothing was counted.
  const std::uint32_t* counts(int channel) const { return count[channel].empty() ? nullptr : count[channel].data(); }
  std::uint32_t maxCount(int channel) const { return maxima[channel]; }
  std::uint32_t meanCount() const { return mean; }
  bool empty() const { return count[0].empty(); }

  // The vertical scale in percent, grown by middle-dragging upwards.
  int verticalScale() const { return scale; }
  void beginDrag(int y) { dragging = true, lastY = y; }
  void dragTo(int y);
  void endDrag() { dragging = false; }
  bool isDragging() const { return dragging; }

  // The bars of a w x h view as RGB bytes, rows from the top: 48 where a
  // shown channel's bar does not reach, else 160.
  void paint(int w, int h, std::vector<unsigned char>& rgb) const;

 private:
  std::vector<std::uint32_t> count[4];
  std::uint32_t maxima[3] = {};
  std::uint32_t mean = 0;
  int bins = 256;
  int scale = 100;
  float viewMin = 0.0f, viewMax = 1.0f;
  float dataMin = 0.0f, dataMax = 1.0f;
  bool show[3] = {true, true, true};
  bool dragging = false;
  int lastY = 0;
};

class LevelsModel {
 public:
  // The levels nodes are the given list (a panel's node bar), else its own.
  explicit LevelsModel(Nodes* list = nullptr);
  LevelsModel(const LevelsModel&) = delete;
  LevelsModel& operator=(const LevelsModel&) = delete;

  // The correction stage the window puts in its chain.
  Nodes& nodes() { return levels; }

  // Black and white point: the values of nodes 0 and 1.
  void getLevels(float& black, float& white);
  void setLevels(float black, float white);

  void setRange(float lo, float hi);
  void getRange(float& lo, float& hi) const { lo = rangeMin, hi = rangeMax; }
  // Widens the range to hold value; true when it did. The first call since a
  // reset remembers the range reset returns to.
  bool extendRange(float value);
  // The remembered range back, the two default nodes.
  void reset();
  // The histogram's data range joined with the nodes' positions.
  void getExtent(const Histogram& histogram, float& lo, float& hi);
  // The view range the histogram shows after a load.
  void getViewRange(float& lo, float& hi) const { lo = viewMin, hi = viewMax; }
  float getViewMin() const { return viewMin; }
  float getViewMax() const { return viewMax; }

  void save(PStream* stream) { levels.save(stream); }
  // The two default nodes (0 black, 1 white), nothing else.
  void resetNodes();
  // The node list's stream; the view range is recomputed from the nodes
  // whether or not the list loaded. The node list's version.
  int load(PStream* stream);

 private:
  Nodes own;
  Nodes& levels;
  float rangeMin = 0.0f, rangeMax = 1.0f;
  float defaultMin = 0.0f, defaultMax = 1.0f;
  float viewMin = 0.0f, viewMax = 1.0f;
  int widenCount = 0;
};

}  // namespace KFBCorrections
