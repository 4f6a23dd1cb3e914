/*
 * Exercises a list of colour nodes that maps the channels of a pixel along straight lines between
 * neighbouring nodes, and the growing array that holds them. The curve and editing tests build a
 * Nodes object, then read back pixels, positions or the callbacks noted by RecordingListener. The
 * stream tests save to memory, take the bytes out through bytesOf, and feed changed or shortened
 * copies to load. The last test drives PList alone.
 */
#include "kutils/gradientnodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kutils/memorystream.h"

namespace {

GColorNode node(float position, float r, float g, float b, int movable = 1, int removable = 0, int marker = 5) {
  GColorNode n;
  n.position = position;
  n.red = r;
  n.green = g;
  n.blue = b;
  n.movable = movable;
  n.removable = removable;
  n.marker = marker;
  return n;
}

// Applies the nodes to one pixel.
std::vector<float> mapped(Nodes& nodes, float r, float g, float b) {
  std::vector<float> rgb = {r, g, b};
  EXPECT_EQ(nodes.apply(rgb.data(), nullptr, 1, 0, 0, 0), 0);
  return rgb;
}

// Keeps one line of text per callback, in call order, so that a test can compare the whole
// sequence at once, refused calls included. std::to_string prints six decimals, which is why 15
// appears as 15.000000.
class RecordingListener : public NodesChange {
 public:
  int nodeAdded(int index, float position, float value) override {
    log.push_back("added " + std::to_string(index) + " " + std::to_string(position) + " " + std::to_string(value));
    return answer;
  }
  int nodeRemoved(int index) override {
    log.push_back("removed " + std::to_string(index));
    return 0;
  }
  int nodeMoved(int index, float position, float normalised, int flag) override {
    log.push_back("changed " + std::to_string(index) + " " + std::to_string(position) + " " +
                  std::to_string(normalised) + " " + std::to_string(flag));
    return 0;
  }
  std::vector<std::string> log;
  // What nodeAdded returns: with 1 the node goes in, with 0 addNode gives up, returns -1 and
  // leaves the list as it was.
  int answer = 1;
};

TEST(GradientNodes, CurveMapping) {
  struct Case {
    std::vector<GColorNode> nodes;
    // The three inputs are independent samples: each channel is looked up by its own value on its
    // own curve. For green 0.35 between nodes at 0.2 and 0.8 that is (0.35 - 0.2) / 0.6 = 0.25.
    float in[3];
    float out[3];
  };
  const Case cases[] = {
      // An identity ramp clamps outside it.
      {{node(0, 0, 0, 0), node(1, 1, 1, 1)}, {0.25f, 1.5f, -0.5f}, {0.25f, 1.0f, 0.0f}},
      // A falling red ramp between 0.2 and 0.8, green and blue rising.
      {{node(0.2f, 1, 0, 0), node(0.8f, 0, 1, 1)}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}},
      {{node(0.2f, 1, 0, 0), node(0.8f, 0, 1, 1)}, {0.2f, 0.1f, 0.9f}, {1.0f, 0.0f, 1.0f}},
      {{node(0.2f, 1, 0, 0), node(0.8f, 0, 1, 1)}, {0.1f, 0.8f, 0.2f}, {1.0f, 1.0f, 0.0f}},
      {{node(0.2f, 1, 0, 0), node(0.8f, 0, 1, 1)}, {0.9f, 0.35f, 0.65f}, {0.0f, 0.25f, 0.75f}},
      // A single node: everything becomes its value except exactly its position.
      {{node(0.5f, 0.3f, 0.3f, 0.3f)}, {0.1f, 0.5f, 0.9f}, {0.3f, 0.5f, 0.3f}},
      // A shared end point takes the lower segment's result (the node's value).
      {{node(0, 0, 0, 0), node(0.5f, 0.8f, 0.8f, 0.8f), node(1, 1, 1, 1)}, {0.5f, 0.75f, 0.25f}, {0.8f, 0.9f, 0.4f}},
      // A zero-width segment divides by nothing.
      {{node(0, 0, 0, 0), node(0.5f, 0.2f, 0.2f, 0.2f), node(0.5f, 0.9f, 0.9f, 0.9f), node(1, 1, 1, 1)},
       {0.5f, 0.25f, 0.75f},
       {0.2f, 0.1f, 0.95f}},
  };
  for (const Case& c : cases) {
    Nodes nodes;
    for (const GColorNode& n : c.nodes) nodes.appendNode(&n);
    const std::vector<float> out = mapped(nodes, c.in[0], c.in[1], c.in[2]);
    for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(out[k], c.out[k]) << "case " << (&c - cases) << " component " << k;
  }
  Nodes empty;
  EXPECT_EQ(mapped(empty, 0.3f, 0.6f, 0.9f), (std::vector<float>{0.3f, 0.6f, 0.9f}));
}

TEST(GradientNodes, CurveMappingIsTheStatedFormulaToTheBit) {
  Nodes nodes;
  const GColorNode a = node(0.1f, 0.3f, 0.7f, 0.2f), b = node(0.9f, 0.6f, 0.1f, 0.8f);
  nodes.appendNode(&a);
  nodes.appendNode(&b);
  const float v = 0.37f;
  const std::vector<float> out = mapped(nodes, v, v, v);
  // Exact equality fixes the order of the float operations: slope first, then the product, then
  // the node's value. An algebraically equal form, such as a weighted mean of both ends, may round
  // differently and fail here.
  EXPECT_EQ(out[0], (v - 0.1f) * ((0.6f - 0.3f) / (0.9f - 0.1f)) + 0.3f);
  EXPECT_EQ(out[1], (v - 0.1f) * ((0.1f - 0.7f) / (0.9f - 0.1f)) + 0.7f);
}

// addNode looks for the first pair of neighbours with the new position strictly between them and
// otherwise appends. The positions therefore end up as 0, 0.5, 1, 0.5, -0.1, so code that uses the
// list can't take it to be sorted.
TEST(GradientNodes, AddNodeFindsTheFirstStrictGap) {
  Nodes nodes;
  const float black[3] = {0, 0, 0}, white[3] = {1, 1, 1}, grey[3] = {0.5f, 0.5f, 0.5f};
  EXPECT_EQ(nodes.addNode(0, black, 5, 0, 0), 0);
  EXPECT_EQ(nodes.addNode(1, white, 6, 0, 0), 1);
  EXPECT_EQ(nodes.addNode(0.5f, grey, 7, 1, 1), 1);
  EXPECT_EQ(nodes.nodePosition(0), 0.0f);
  EXPECT_EQ(nodes.nodePosition(1), 0.5f);
  EXPECT_EQ(nodes.nodePosition(2), 1.0f);
  EXPECT_EQ(nodes.getNodes()[1].marker, 7);
  EXPECT_EQ(nodes.getNodes()[1].removable, 1);
  EXPECT_EQ(nodes.addNode(0.5f, grey, 5, 1, 1), 3);   // equal position: no gap
  EXPECT_EQ(nodes.addNode(-0.1f, grey, 5, 1, 1), 4);  // below the first: no gap either
  EXPECT_EQ(nodes.nodeCount(), 5);
  EXPECT_EQ(nodes.nodeColour(2)[0], 1.0f);
}

TEST(GradientNodes, ListenerIsToldAndMayRefuse) {
  Nodes nodes;
  RecordingListener listener;
  nodes.setListener(&listener);
  nodes.setRange(10, 20);
  const float c[3] = {0.1f, 0.2f, 0.3f};
  EXPECT_EQ(nodes.addNode(0.5f, c, 5, 1, 1), 0);
  listener.answer = 0;
  EXPECT_EQ(nodes.addNode(0.25f, c, 5, 1, 1), -1);
  EXPECT_EQ(nodes.nodeCount(), 1);
  listener.answer = 1;

  const GColorNode changed = node(0.75f, 1, 1, 1);
  EXPECT_EQ(nodes.setNode(0, &changed), 0);
  EXPECT_EQ(nodes.setNode(1, &changed), -1);
  EXPECT_EQ(nodes.setNode(-1, &changed), -1);
  EXPECT_EQ(nodes.removeNode(-1), -1);
  EXPECT_EQ(nodes.removeNode(1), -1);
  // removeNode returns -1 here too although the node goes, so only the count and the log tell this
  // call from one with a bad index.
  EXPECT_EQ(nodes.removeNode(0), -1);
  EXPECT_EQ(nodes.nodeCount(), 0);
  // With the range 10 to 20, adding at 0.5 reports 10 + 0.5 * 10 = 15. A change goes the other way
  // and reports (0.75 - 10) / 10 = -0.925.
  EXPECT_EQ(listener.log, (std::vector<std::string>{"added 0 0.500000 15.000000", "added 1 0.250000 12.500000",
                                                    "changed 0 0.750000 -0.925000 0", "removed 0"}));
}

TEST(GradientNodes, BoundsCapacityAndReset) {
  Nodes nodes;
  float lo = 0, hi = 0;
  nodes.positionBounds(&lo, &hi);
  EXPECT_EQ(lo, 1e18f);
  EXPECT_EQ(hi, -1e18f);
  for (int i = 0; i < 5; i++) {
    const GColorNode n = node(0.1f * static_cast<float>(i + 1), 0, 0, 0);
    nodes.appendNode(&n);
  }
  EXPECT_EQ(nodes.getNodes().getCapacity(), 5);
  // The first five nodes fill the storage, and the sixth adds room for five more. It is also the
  // smallest, though last, so the bounds must come from a scan of all nodes rather than from the
  // two ends.
  const GColorNode sixth = node(0.05f, 0, 0, 0);
  nodes.appendNode(&sixth);
  EXPECT_EQ(nodes.getNodes().getCapacity(), 10);
  nodes.positionBounds(&lo, &hi);
  EXPECT_EQ(lo, 0.05f);
  EXPECT_EQ(hi, 0.5f);

  EXPECT_EQ(nodes.setCapacity(2), 0);
  EXPECT_EQ(nodes.nodeCount(), 2);
  EXPECT_EQ(nodes.nodePosition(1), 0.2f);
  nodes.setRange(3, 4);
  nodes.setEditable(0);
  nodes.reset();
  EXPECT_EQ(nodes.nodeCount(), 0);
  EXPECT_EQ(nodes.getNodes().getCapacity(), 2);
  EXPECT_EQ(nodes.getRangeStart(), 0.0f);
  EXPECT_EQ(nodes.getRangeEnd(), 1.0f);
  EXPECT_EQ(nodes.getEditable(), 1);
  EXPECT_EQ(nodes.toRange(0.5f), 0.5f);
  nodes.setRange(2, 6);
  const GColorNode n = node(0.25f, 0, 0, 0);
  nodes.appendNode(&n);
  EXPECT_EQ(nodes.nodeValue(0), 3.0f);
  EXPECT_EQ(nodes.noOp(2000), -1);
}

// Reading leaves the stream at its end, so a caller that wants to load from it afterwards has to
// seek to 0 again.
std::vector<unsigned char> bytesOf(PMemStream& stream) {
  std::vector<unsigned char> bytes(static_cast<size_t>(stream.getSize()));
  stream.seek(0);
  int got = 0;
  stream.read(bytes.data(), static_cast<int>(bytes.size()), got);
  return bytes;
}

TEST(GradientNodes, SaveAndLoadRestoreEveryFieldAndTheRange) {
  Nodes saved;
  const GColorNode a = node(0.1f, 0.2f, 0.3f, 0.4f, 0, 1, 6), b = node(0.6f, 0.7f, 0.8f, 0.9f, 1, 0, 8);
  saved.appendNode(&a);
  saved.appendNode(&b);
  saved.setRange(-2.0f, 5.5f);
  PMemStream stream(16);
  EXPECT_EQ(saved.save(&stream), 0);
  const std::vector<unsigned char> bytes = bytesOf(stream);
  // Version and count take 4 bytes each, a node 28, and the two range floats 8 at the end: 72
  // bytes for two nodes.
  ASSERT_EQ(bytes.size(), 4u + 4u + 2u * 28u + 8u);
  std::int32_t version = 0, count = 0;
  std::memcpy(&version, bytes.data(), 4);
  std::memcpy(&count, bytes.data() + 4, 4);
  EXPECT_EQ(version, 3);
  EXPECT_EQ(count, 2);
  // The last node first.
  GColorNode first;
  std::memcpy(&first, bytes.data() + 8, 28);
  EXPECT_EQ(first.position, 0.6f);

  Nodes loaded;
  RecordingListener listener;
  loaded.setListener(&listener);
  stream.seek(0);
  EXPECT_EQ(loaded.load(&stream), 3);
  ASSERT_EQ(loaded.nodeCount(), 2);
  EXPECT_EQ(loaded.getNodes().getCapacity(), 2);
  // The stream holds b before a, so this also shows that load restores the original order.
  for (int i = 0; i < 2; i++) {
    const GColorNode& want = i == 0 ? a : b;
    EXPECT_EQ(std::memcmp(&loaded.getNodes()[i], &want, sizeof(GColorNode)), 0) << i;
  }
  EXPECT_EQ(loaded.getRangeStart(), -2.0f);
  EXPECT_EQ(loaded.getRangeEnd(), 5.5f);
  EXPECT_EQ(listener.log.size(), 2u);
}

TEST(GradientNodes, LoadRefusesUnknownVersionsAndTruncatedStreams) {
  Nodes source;
  for (int i = 0; i < 3; i++) {
    const GColorNode n = node(0.25f * static_cast<float>(i), 1, 1, 1);
    source.appendNode(&n);
  }
  PMemStream stream(64);
  source.save(&stream);
  std::vector<unsigned char> bytes = bytesOf(stream);

  auto loadFrom = [](std::vector<unsigned char> data, Nodes& target) {
    PBufStream in;
    in.setBuffer(data.data(), static_cast<int>(data.size()));
    return target.load(&in);
  };
  const GColorNode keep = node(0.9f, 0, 0, 0);

  std::vector<unsigned char> v4 = bytes;
  // Byte 0 is the low byte of the version on a little-endian machine. An unknown version is
  // refused before the old nodes are dropped, unlike a stream that ends early.
  v4[0] = 4;
  Nodes untouched;
  untouched.appendNode(&keep);
  EXPECT_EQ(loadFrom(v4, untouched), 0);
  EXPECT_EQ(untouched.nodeCount(), 1);

  // Every cut after the version leaves the list empty.
  for (size_t cut = 4; cut < bytes.size(); cut++) {
    Nodes target;
    target.appendNode(&keep);
    // Three nodes make 8 + 84 + 8 = 100 bytes, so the last cuts, 92 to 99, hold every node and
    // miss only part of the range; that too has to fail and empty the list.
    EXPECT_EQ(loadFrom(std::vector<unsigned char>(bytes.begin(), bytes.begin() + static_cast<long>(cut)), target), 0)
        << cut;
    EXPECT_EQ(target.nodeCount(), 0) << cut;
  }

  // A count far beyond the stream is refused before anything is allocated.
  for (std::int32_t count : {0x7FFFFFFF, -1, 4}) {
    // The 4 is the close case: four nodes need 112 bytes and only 92 follow the header.
    std::vector<unsigned char> lying = bytes;
    std::memcpy(lying.data() + 4, &count, 4);
    Nodes target;
    EXPECT_EQ(loadFrom(lying, target), 0) << count;
    EXPECT_EQ(target.nodeCount(), 0);
  }

  Nodes whole;
  EXPECT_EQ(loadFrom(bytes, whole), 3);
  EXPECT_EQ(whole.nodeCount(), 3);
}

TEST(GradientNodes, PListRules) {
  PList<int> list(5, 5);
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(list.data(), nullptr);
  for (int i = 0; i < 5; i++) list.append(i);
  EXPECT_EQ(list.getCapacity(), 5);
  list.insert(0, 99);
  EXPECT_EQ(list.getCapacity(), 10);
  EXPECT_EQ(list[0], 99);
  EXPECT_EQ(list[5], 4);
  EXPECT_EQ(list.data()[6], 0);  // new storage is zero-filled
  list.remove(0);
  EXPECT_EQ(list[0], 0);
  EXPECT_EQ(list.getCapacity(), 10);
  EXPECT_FALSE(list.remove(5));
  EXPECT_FALSE(list.insert(6, 1));
  list.setCapacity(2);
  EXPECT_EQ(list.count(), 2);
  EXPECT_EQ(list[1], 1);
  list.setCapacity(0);
  EXPECT_EQ(list.data(), nullptr);
  EXPECT_EQ(list.count(), 0);

  // An element of the list itself, inserted before its own place, with and
  // without growth.
  PList<int> own(0, 1);
  for (int v : {10, 20, 30}) own.append(v);
  // The argument lies inside the array that is about to move. Its value has to be taken first:
  // after the shift slot 2 holds 20, and storage given up by growth must not be read.
  own.insert(0, own[2]);
  own.setCapacity(10);
  own.insert(1, own[3]);
  EXPECT_EQ((std::vector<int>(own.data(), own.data() + own.count())), (std::vector<int>{30, 30, 10, 20, 30}));
  own.insert(1, own[2]);
  EXPECT_EQ((std::vector<int>(own.data(), own.data() + own.count())), (std::vector<int>{30, 10, 30, 10, 20, 30}));
}

}  // namespace
