// The user-defined attributes of scene nodes, as the user textures read
// them at render time: one attribute name, its value text per node looked
// up once and kept until freeMem. Render threads look values up at once;
// init and freeMem run on the host's thread outside the parallel part.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "krender/api.h"
#include "max/core/maths.h"
#include "max/core/strings.h"

class INode;
class ShadeContext;

namespace KUtils {

class KRENDER_API NodeAttrCache {
 public:
  NodeAttrCache();
  ~NodeAttrCache();
  NodeAttrCache(const NodeAttrCache&) = delete;
  NodeAttrCache& operator=(const NodeAttrCache&) = delete;

  // Later lookups look for `name`; what was cached for another name goes.
  void init(const MCHAR* name);
  // The value text of the attribute on the node sc shades, or null when
  // the node has none (or there is no node). The text stays valid until
  // the next init or freeMem.
  const char* findAttribVal(ShadeContext& sc);
  // The same for a node.
  const char* findAttribVal(INode* node);
  void freeMem();
  // Nodes looked up since the last init or freeMem.
  std::size_t cachedNodes() const;

  // "r,g,b,a" gives (r, g, b, a); "r,g,b" (r, g, b, 1); "r,g" (r, g, 0, 1);
  // "r" (r, r, r, 1). Numbers that do not read count as 0.
  static AColor parseColorAttrib(const char* text);
  // "r,g,b,a" gives a; "r,g,b" their mean; "r,g" the mean of two; "r" r.
  static float parseFloatAttrib(const char* text);
  // The first number of the text as an integer (towards zero, kept to the
  // int range); 0 when none reads.
  static int parseIntAttrib(const char* text);

  // The value text of `name` in a node's user-property text: entries
  // "name=value" separated by semicolons or line breaks, names compared
  // without case, blanks around names and values dropped. Empty with
  // found false when absent.
  static std::string valueIn(const std::u16string& props, const std::u16string& name, bool& found);

 private:
  struct Entry {
    bool found = false;
    std::string value;
  };
  mutable std::shared_mutex lock;
  std::u16string name;
  std::unordered_map<const INode*, std::unique_ptr<Entry>> entries;
};

}  // namespace KUtils
