// What shaders share beyond one execution of one layer: the messages of a
// group's execution, the dictionaries and the point clouds of a shading
// system. Dictionaries and clouds are read from outside bytes: every size
// is checked and bounded, and a file that cannot be used is an error of the
// lookup, never of the process.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fields.h"
#include "shadermaster.h"

namespace OSL_Kalo::detail {

// A regular file's bytes, at most limit of them (a '\\' in the path read as
// '/'); never waits on a FIFO or a device. False with why otherwise.
bool readBounded(std::string path, std::size_t limit, std::string& out, std::string& why);

// ---------------------------------------------------------------- messages

struct Message {
  std::string name;
  TypeSpec type;
  std::vector<unsigned char> bytes;
};

// The messages of one execution of a group: setmessage of a layer, read by
// it and by later layers.
struct Messages {
  std::vector<Message> list;
  const Message* find(const std::string& name) const {
    for (const Message& m : list)
      if (m.name == name) return &m;
    return nullptr;
  }
};

// ---------------------------------------------------------------- dictionaries

// Bounds on what a dictionary may hold.
constexpr std::size_t kMaxDictionaryBytes = 16u << 20;
constexpr std::size_t kMaxDictionaryNodes = 1u << 20;
constexpr int kMaxDictionaryDepth = 256;
constexpr std::size_t kMaxDictionaryMatches = 1u << 22;
constexpr std::size_t kMaxDictionaries = 4096;  // texts or files, each kept once read

// XML or JSON dictionaries, parsed once per text or file name, queried by a
// subset of XPath: steps split by '/', a leading '/' from the top, '//' for
// any depth below, '*' for any name, '.' for the node itself, and the
// predicates [n], [@name] and [@name='value']. A JSON object's members are
// nodes of their names (an array's elements each a node of the array's
// name); a member of a single value is also an attribute of its object.
class Dictionaries {
 public:
  // The node id of the first match (0: none; -1: the dictionary could not
  // be read or parsed, or the query is not one of the subset, why says).
  int find(const std::string& dictionary, const std::string& query, std::string& why);
  int find(int node, const std::string& query, std::string& why);
  // The next match of the query that gave node, 0 after the last.
  int next(int node);
  // The text of the node's attribute, or of the node for an empty name.
  bool value(int node, const std::string& attribute, std::string& out);

  struct Node {
    std::string name, text;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<int> children;
    int parent = -1;
  };

 private:
  struct Query {
    std::vector<int> nodes;  // global node indices
  };
  struct Match {
    int query = 0;
    int position = 0;
  };
  int run(int doc, int context, const std::string& query, std::string& why);

  std::mutex mutex;
  std::vector<Node> nodes;                    // of every document; a document is its node 0 of a kind
  std::map<std::string, int> documents;       // text or file name: its top node (-1: unusable)
  std::map<std::string, std::string> broken;  // why a dictionary is unusable
  std::vector<Query> queries;
  std::map<std::pair<int, std::string>, int> queryOf;  // (context node, query): its query
  std::vector<Match> matches;                          // node id - 1
  std::vector<int> firstMatch;                         // per query: its first match
};

// Parses XML or JSON text into nodes (appended; the document node first);
// false with why for text that is neither or goes past the bounds.
bool parseDictionary(const std::string& text, std::vector<Dictionaries::Node>& nodes, std::string& why);

// ---------------------------------------------------------------- point clouds

// A point cloud file of ours, little-endian:
//   "KALOPTC1", uint32 points, uint32 attributes,
//   per attribute: uint16 name length, name, uint8 kind (0 float, 1 int),
//     uint8 semantics (0 none, 1 color, 2 point, 3 vector, 4 normal),
//     uint16 components per point (1 to 64),
//   then every point's position (3 float32), then per attribute every
//   point's components.
constexpr char kPointCloudMagic[8] = {'K', 'A', 'L', 'O', 'P', 'T', 'C', '1'};
constexpr std::size_t kMaxCloudBytes = 256u << 20;
constexpr std::uint32_t kMaxCloudAttributes = 64;
constexpr std::uint16_t kMaxCloudComponents = 64;
constexpr std::size_t kMaxClouds = 256;                            // names read (or refused), and names written
constexpr std::size_t kMaxCloudTotalBytes = std::size_t(1) << 30;  // of every cloud read

struct CloudAttribute {
  std::string name;
  bool isInt = false;
  int semantics = 0;
  int components = 1;
  std::vector<std::uint32_t> cells;  // float or int bits, components per point
};

struct PointCloud {
  std::vector<float> positions;  // 3 per point
  std::vector<CloudAttribute> attributes;
  std::size_t size() const { return positions.size() / 3; }
  const CloudAttribute* attribute(const std::string& name) const {
    for (const auto& a : attributes)
      if (a.name == name) return &a;
    return nullptr;
  }
  // The indices of the (at most max) points nearest pos within radius,
  // nearest first, with their distances.
  void search(const float pos[3], float radius, int max, std::vector<int>& found, std::vector<float>& distances) const;
};

// Reads a point cloud file's bytes; false with why for bytes that are not
// one.
bool parsePointCloud(const std::string& bytes, PointCloud& out, std::string& why);
std::string pointCloudBytes(const PointCloud& cloud);

// The clouds of a shading system: read from their files once, by name;
// points written by shaders are kept per name and saved when the shading
// system is done (write()).
class PointClouds {
 public:
  std::shared_ptr<const PointCloud> read(const std::string& name, std::string& why);
  // One point with its attributes; false when they differ in names, kinds
  // or sizes from the points written to that cloud before.
  bool add(const std::string& name, const float pos[3], const std::vector<CloudAttribute>& values, std::string& why);
  // Saves every written cloud to its file (replacing it whole); the names of
  // those that could not be saved, with why, in failures.
  void write(std::vector<std::string>& failures);

 private:
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const PointCloud>> loaded;
  std::map<std::string, std::string> unreadable;
  std::map<std::string, PointCloud> written;
  std::size_t loadedBytes = 0;
};

// What a shading system shares with its executions.
struct Shared {
  Dictionaries dictionaries;
  PointClouds clouds;
  Fields fields;
};

}  // namespace OSL_Kalo::detail
