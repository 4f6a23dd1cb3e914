#pragma once
// A colour correction defined by an ordered list of gradient nodes, each a
// position with a colour: every colour component goes through the
// piecewise-linear curve of the nodes' values of that component, with the
// node positions as its input values. The frame buffer's node panel and the
// gradient colour slider edit such lists and keep them in their settings
// streams (Nodes::save, Nodes::load).
//
// The callers keep the nodes in ascending position order; Nodes never sorts.
#include <cstdint>

#include "kutils/colcor.h"
#include "kutils/nodeschange.h"
#include "kutils/plist.h"

class PStream;

// One node; the same 28 bytes are its record in the saved stream.
struct GColorNode {
  float position = 0.5f;  // compared directly with pixel components
  float red = 0.0f, green = 0.0f, blue = 0.0f;
  std::int32_t movable = 1;    // the panel drags only movable nodes
  std::int32_t removable = 0;  // the panel deletes only removable nodes
  std::int32_t marker = 5;     // handle shape drawn by the panel (5 to 8)
};
static_assert(sizeof(GColorNode) == 28, "the node record of the saved stream");

class Nodes : public ColCor {
 public:
  // Saved-stream version written by save; load accepts 1 to 3.
  static constexpr std::int32_t kStreamVersion = 3;

  Nodes();
  ~Nodes() override;
  Nodes(const Nodes&) = delete;
  Nodes& operator=(const Nodes&) = delete;

  // Maps count colour triples in place through the nodes' curves. alphas,
  // x, y and passFlag are not used. A list without nodes changes nothing.
  int apply(float* colours, const float* alphas, int count, int x, int y, int passFlag) override;

  // Returns -1.
  virtual int setRange(float start, float end);
  // Smallest and largest node position; 1e18 and -1e18 without nodes.
  virtual void positionBounds(float* lowest, float* highest);
  // Inserts between the first pair of neighbours that brackets position
  // (strictly), else at the end. The new index, or -1 when the listener
  // refused the node.
  virtual int addNode(float position, const float colour[3], int marker, int movable, int removable);
  // Returns -1.
  virtual int removeNode(int index);
  virtual int nodeCount();
  virtual int setCapacity(int n);
  // Appends a copy, regardless of order and without telling the listener.
  virtual int appendNode(const GColorNode* node);
  // -1 when index is outside the list, else 0.
  virtual int setNode(int index, const GColorNode* node);
  virtual float toRange(float t);
  // No range check: the caller passes a valid index.
  virtual float nodePosition(int index);
  virtual float nodeValue(int index);
  virtual float* nodeColour(int index);
  // Returns 0.
  virtual int save(PStream* stream);
  // The version read; 0 when it is not 1 to 3 (the list unchanged) or when
  // the stream ends before the list does (the list then empty).
  virtual int load(PStream* stream);
  virtual void reset();

  int noOp(int code) {
    (void)code;
    return -1;
  }

  void setListener(NodesChange* l) { listener = l; }
  NodesChange* getListener() const { return listener; }
  int getEditable() const { return editable; }
  void setEditable(int e) { editable = e; }
  float getRangeStart() const { return rangeStart; }
  float getRangeEnd() const { return rangeEnd; }
  PList<GColorNode>& getNodes() { return nodes; }

 protected:
  // What the panels keep beside the list; reset returns them to their start
  // values and the buffers are released.
  void releasePanelBuffers();

  NodesChange* listener;
  PList<GColorNode> nodes;
  std::int32_t panelState;
  unsigned char* panelBuffers[4];
  float rangeStart, rangeEnd;
  std::int32_t panelSteps;
  std::int32_t panelOption;
  std::int32_t editable;
};
