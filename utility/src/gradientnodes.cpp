/*
 * Keeps a list of colour nodes and uses it as a curve that remaps the red, green and blue of
 * pixels independently. Node positions are the curve's input axis, and rangeStart and rangeEnd
 * serve to convert them to another scale for display or for the listener. Adding, removing,
 * replacing and loading nodes notify the listener if there is one. Streams hold raw node records,
 * which load checks before it replaces the list.
 */
#include "kutils/gradientnodes.h"

#include <cstring>
#include <vector>

#include "kimage/pstream.h"

namespace {

constexpr int kGrowStep = 5;
// Records go to the stream as raw memory, so changing GColorNode changes the stream format.
constexpr int kRecordSize = static_cast<int>(sizeof(GColorNode));

// One component through the curve, judged by its value before the call.
float mapComponent(const GColorNode* n, int count, float v, int component) {
  auto value = [component](const GColorNode& node) {
    return component == 0 ? node.red : component == 1 ? node.green : node.blue;
  };
  float result = v;
  // From the last segment to the first, so that a value on a shared end
  // point takes the lower segment's result.
  for (int k = count - 2; k >= 0; k--) {
    const float p0 = n[k].position, p1 = n[k + 1].position;
    if (p0 <= v && v <= p1) {
      const float c0 = value(n[k]), c1 = value(n[k + 1]);
      // A segment of zero width has no slope: the value at it is the lower
      // node's.
      result = (p1 - p0) != 0.0f ? (v - p0) * ((c1 - c0) / (p1 - p0)) + c0 : c0;
    }
  }
  if (v < n[0].position)
    result = value(n[0]);
  else if (v > n[count - 1].position)
    result = value(n[count - 1]);
  return result;
}

bool readExactly(PStream* stream, void* data, int size) {
  int got = 0;
  // A short read counts as failure even when the stream reports no error.
  return stream->read(data, size, got) == 0 && got == size;
}

}  // namespace

Nodes::Nodes()
    : listener(nullptr), nodes(kGrowStep, kGrowStep), panelState(0), panelBuffers{nullptr, nullptr, nullptr, nullptr},
      rangeStart(0.0f), rangeEnd(1.0f), panelSteps(5), panelOption(1), editable(1) {
  setRange(0.0f, 1.0f);
}

Nodes::~Nodes() {
  panelState = 0;
  releasePanelBuffers();
  listener = nullptr;
}

void Nodes::releasePanelBuffers() {
  for (unsigned char*& b : panelBuffers) {
    delete[] b;
    // Nulling the pointers lets reset and the destructor both call this without freeing twice.
    b = nullptr;
  }
}

// Rewrites count packed RGB triples in place; with no nodes or a null array nothing changes.
int Nodes::apply(float* colours, const float*, int count, int, int, int) {
  const int n = nodes.count();
  if (n == 0 || !colours) return 0;
  const GColorNode* list = nodes.data();
  for (int i = 0; i < count; i++) {
    float* rgb = colours + 3 * i;
    const float r = mapComponent(list, n, rgb[0], 0);
    const float g = mapComponent(list, n, rgb[1], 1);
    const float b = mapComponent(list, n, rgb[2], 2);
    rgb[0] = r;
    rgb[1] = g;
    rgb[2] = b;
  }
  return 0;
}

int Nodes::setRange(float start, float end) {
  rangeStart = start;
  rangeEnd = end;
  return -1;
}

void Nodes::positionBounds(float* lowest, float* highest) {
  // An empty list yields these start values, so lowest is then greater than highest.
  float lo = 1e18f, hi = -1e18f;
  for (int i = nodes.count() - 1; i >= 0; i--) {
    const float p = nodes[i].position;
    if (p < lo) lo = p;
    if (p > hi) hi = p;
  }
  if (lowest) *lowest = lo;
  if (highest) *highest = hi;
}

int Nodes::addNode(float position, const float colour[3], int marker, int movable, int removable) {
  const int n = nodes.count();
  // Stays at the end unless the position lies strictly between two neighbours: with nodes at 0 and
  // 1, 0.5 gets index 1.
  int index = n;
  for (int i = 0; i + 1 < n; i++)
    if (nodes[i].position < position && position < nodes[i + 1].position) {
      index = i + 1;
      break;
    }
  GColorNode node;
  node.position = position;
  node.red = colour ? colour[0] : 0.0f;
  node.green = colour ? colour[1] : 0.0f;
  node.blue = colour ? colour[2] : 0.0f;
  node.movable = movable;
  node.removable = removable;
  node.marker = marker;
  if (!nodes.insert(index, node)) return -1;
  // The node is already in the list when the listener is asked; an answer of 0 rejects it, and it
  // is taken out again.
  if (listener && listener->nodeAdded(index, position, toRange(position)) == 0) {
    nodes.remove(index);
    return -1;
  }
  return index;
}

int Nodes::removeNode(int index) {
  if (index < 0 || index >= nodes.count()) return -1;
  nodes.remove(index);
  if (listener) listener->nodeRemoved(index);
  return -1;
}

int Nodes::nodeCount() { return nodes.count(); }

int Nodes::setCapacity(int n) {
  nodes.setCapacity(n);
  return 0;
}

int Nodes::appendNode(const GColorNode* node) {
  if (node) nodes.append(*node);
  return -1;
}

int Nodes::setNode(int index, const GColorNode* node) {
  if (index < 0 || index >= nodes.count() || !node) return -1;
  nodes[index] = *node;
  if (listener) listener->nodeMoved(index, node->position, (node->position - rangeStart) / (rangeEnd - rangeStart), 0);
  return 0;
}

// Linear map of 0 to rangeStart and 1 to rangeEnd: in a range of 10 to 20, 0.25 becomes 12.5.
float Nodes::toRange(float t) { return rangeStart + (rangeEnd - rangeStart) * t; }

float Nodes::nodePosition(int index) { return nodes[index].position; }

float Nodes::nodeValue(int index) { return toRange(nodePosition(index)); }

// Points into the stored node, so writing through it changes the curve without telling the
// listener. The index is not checked.
float* Nodes::nodeColour(int index) { return &nodes[index].red; }

// Writes version, count, the records from last to first, then the range. load depends on exactly
// this order.
int Nodes::save(PStream* stream) {
  if (!stream) return 0;
  int written = 0;
  const std::int32_t version = kStreamVersion;
  const std::int32_t count = nodes.count();
  stream->write(&version, 4, written);
  stream->write(&count, 4, written);
  for (int i = count - 1; i >= 0; i--) stream->write(&nodes[i], kRecordSize, written);
  stream->write(&rangeStart, 4, written);
  stream->write(&rangeEnd, 4, written);
  return 0;
}

// Returns the stream's version, or 0 on failure. An unreadable or unsupported version leaves the
// current nodes alone; later failures empty the list but keep the old range.
int Nodes::load(PStream* stream) {
  if (!stream) return 0;
  std::int32_t version = 0;
  if (!readExactly(stream, &version, 4) || version < 1 || version > 3) return 0;

  // From here on a stream that ends early leaves the list empty: the count
  // and the records are never taken from bytes that were not read.
  std::int32_t count = 0;
  bool ok = readExactly(stream, &count, 4) && count >= 0;
  if (ok) {
    // The records and the range must fit in what the stream still holds;
    // a stream that cannot tell is read record by record.
    const std::int64_t size = stream->getSize(), position = stream->tell();
    // The 8 bytes are the two range floats after the records. The product is taken in 64 bits so
    // that a huge count cannot overflow it.
    if (size >= 0 && position >= 0 && size >= position)
      ok = static_cast<std::int64_t>(count) * kRecordSize + 8 <= size - position;
  }
  std::vector<GColorNode> records;
  if (ok) {
    // The cap keeps a large count from reserving memory before its records have been read.
    records.reserve(static_cast<size_t>(count < 4096 ? count : 4096));
    for (std::int32_t i = 0; i < count && ok; i++) {
      GColorNode record;
      ok = readExactly(stream, &record, kRecordSize);
      if (ok) records.push_back(record);
    }
  }
  float start = 0.0f, end = 1.0f;
  ok = ok && readExactly(stream, &start, 4) && readExactly(stream, &end, 4);
  nodes.empty();
  if (!ok || !nodes.setCapacity(count)) return 0;
  // Saved last node first.
  for (std::int32_t i = 0; i < count; i++) nodes.append(records[static_cast<size_t>(count - 1 - i)]);
  rangeStart = start;
  rangeEnd = end;
  // Runs after the range is set because toRange uses it. The listener's answer is ignored here, so
  // it cannot reject loaded nodes.
  if (listener)
    for (int i = 0; i < count; i++) listener->nodeAdded(i, nodes[i].position, toRange(nodes[i].position));
  return version;
}

// Restores the constructor's defaults but keeps the listener, which is not told that the nodes are
// gone.
void Nodes::reset() {
  nodes.empty();
  panelState = 0;
  panelSteps = 5;
  panelOption = 1;
  editable = 1;
  releasePanelBuffers();
  setRange(0.0f, 1.0f);
}
