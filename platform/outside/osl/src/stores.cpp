/*
 * Reads dictionaries (XML or JSON) and point cloud files under fixed limits, answers queries on
 * them and gathers new points to be saved. Both dictionary formats become nodes in one shared
 * vector, linked by index. A query walks these nodes step by step and records its hits in matches,
 * whose 1-based index is the handle that later find, next and value calls take. Point clouds go
 * through one binary layout for reading and writing, and added points wait in memory until write
 * is called. The methods of the two stores lock the store's mutex, except run, which counts on
 * find holding it.
 */
#include "stores.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "kutils/replacingfile.h"

namespace OSL_Kalo::detail {

// Reads a regular file into out, or returns false with the reason in why. The path is taken by
// value because its backslashes are turned into slashes, and the messages show the turned form.
// Bytes appended to the file after its size was taken are not read.
bool readBounded(std::string path, std::size_t limit, std::string& out, std::string& why) {
  std::replace(path.begin(), path.end(), '\\', '/');
  // O_NONBLOCK keeps the open from waiting for a writer when the path names a FIFO; the type check
  // below then turns it down. O_CLOEXEC keeps the descriptor from being inherited by a program
  // started in the meantime.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = "cannot open \"" + path + "\": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // Asking the descriptor rather than the path ties type and size to the very file that is read,
  // even if the path is replaced in between.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    why = "\"" + path + "\" is not a regular file";
    return false;
  }
  // Checked before out is sized, so an oversized file costs no memory.
  if (static_cast<unsigned long long>(st.st_size) > limit) {
    ::close(fd);
    why = "\"" + path + "\" is larger than " + std::to_string(limit) + " bytes";
    return false;
  }
  out.assign(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    // read may deliver less than was asked for, so the loop goes on from got. A call interrupted
    // by a signal is repeated, and 0 is the end of the file.
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // A file that shrank while it was read is read as far as it went.
  out.resize(got);
  return true;
}

namespace {

// ---------------------------------------------------------------- XML

class XmlParser {
 public:
  // The text is held by reference and must outlive the parser. nodes is only appended to, since it
  // may already hold other documents.
  XmlParser(const std::string& t, std::vector<Dictionaries::Node>& n) : s(t), nodes(n) {}

  // Walks the text once, with p as the cursor. `open` is the stack of unclosed elements as node
  // indices, the nameless document node at its bottom, so size 1 means outside the top element.
  // For <a><b/>x</a> it goes from {doc} to {doc, a}, stays so across b, gives x to a and ends as
  // {doc}. Indices are kept instead of references because add can reallocate nodes.
  bool parse(std::string& why) {
    const int doc = add("", -1);
    std::vector<int> open{doc};
    while (p < s.size()) {
      if (s[p] != '<') {
        const std::size_t e = s.find('<', p);
        const std::string text = s.substr(p, e == std::string::npos ? std::string::npos : e - p);
        // Pieces of text around child elements are joined onto the innermost open element. Outside
        // the top element only white space may stand.
        if (open.size() > 1)
          nodes[static_cast<std::size_t>(open.back())].text += decode(text);
        else if (text.find_first_not_of(" \t\r\n") != std::string::npos)
          return fail(why, "text outside the top element");
        p = e == std::string::npos ? s.size() : e;
        continue;
      }
      // Comments and CDATA must be tested before the general "<!" branch, which matches them too
      // and would stop at the first '>' inside them.
      if (s.compare(p, 4, "<!--") == 0) {
        const std::size_t e = s.find("-->", p + 4);
        if (e == std::string::npos) return fail(why, "unterminated comment");
        p = e + 3;
        continue;
      }
      if (s.compare(p, 9, "<![CDATA[") == 0) {
        const std::size_t e = s.find("]]>", p + 9);
        if (e == std::string::npos) return fail(why, "unterminated CDATA");
        if (open.size() < 2) return fail(why, "CDATA outside the top element");
        // CDATA is taken without decode, so "&lt;" in it stays four characters.
        nodes[static_cast<std::size_t>(open.back())].text += s.substr(p + 9, e - p - 9);
        p = e + 3;
        continue;
      }
      // The XML header, processing instructions and a DOCTYPE are skipped up to the next '>' and
      // leave no node.
      if (s.compare(p, 2, "<?") == 0 || s.compare(p, 2, "<!") == 0) {
        const std::size_t e = s.find('>', p);
        if (e == std::string::npos) return fail(why, "unterminated declaration");
        p = e + 1;
        continue;
      }
      if (s.compare(p, 2, "</") == 0) {
        p += 2;
        const std::string name = word();
        skipSpace();
        if (p >= s.size() || s[p] != '>') return fail(why, "bad closing tag");
        p++;
        // The size is tested first because the document node's name is empty: "</>" would
        // otherwise match it and pop the bottom of the stack.
        if (open.size() < 2 || nodes[static_cast<std::size_t>(open.back())].name != name)
          return fail(why, "closing tag </" + name + "> does not match");
        open.pop_back();
        continue;
      }
      p++;
      const std::string name = word();
      if (name.empty()) return fail(why, "an element without a name");
      // The document node may have one child only, so a second element at this level fails even
      // after the first was closed.
      if (open.size() == 1 && !nodes[static_cast<std::size_t>(doc)].children.empty())
        return fail(why, "more than one top element");
      // The stack counts the document node, so its size is the depth the new element would have: 1
      // for the top element. A depth of exactly kMaxDictionaryDepth still passes.
      if (static_cast<int>(open.size()) > kMaxDictionaryDepth) return fail(why, "nested too deeply");
      // nodes spans the documents parsed so far, so this limits their sum and not one document
      // alone.
      if (nodes.size() >= kMaxDictionaryNodes) return fail(why, "too many nodes");
      const int el = add(name, open.back());
      for (;;) {
        skipSpace();
        if (p >= s.size()) return fail(why, "unterminated tag <" + name + ">");
        if (s[p] == '>') {
          p++;
          open.push_back(el);
          break;
        }
        // A self-closing element has its node already but never enters the stack, so it gets
        // neither text nor children.
        if (s.compare(p, 2, "/>") == 0) {
          p += 2;
          break;
        }
        const std::string an = word();
        skipSpace();
        if (an.empty() || p >= s.size() || s[p] != '=') return fail(why, "bad attribute in <" + name + ">");
        p++;
        skipSpace();
        if (p >= s.size() || (s[p] != '"' && s[p] != '\'')) return fail(why, "unquoted attribute in <" + name + ">");
        // The value ends at the same kind of quote that opened it, so the other kind may stand
        // inside, as in a="it's".
        const char q = s[p++];
        const std::size_t e = s.find(q, p);
        if (e == std::string::npos) return fail(why, "unterminated attribute in <" + name + ">");
        nodes[static_cast<std::size_t>(el)].attributes.push_back({an, decode(s.substr(p, e - p))});
        p = e + 1;
      }
    }
    if (open.size() != 1)
      return fail(why, "element <" + nodes[static_cast<std::size_t>(open.back())].name + "> not closed");
    if (nodes[static_cast<std::size_t>(doc)].children.empty()) return fail(why, "no element");
    // Trimming waits until here because text can arrive in several pieces, and white space between
    // two pieces belongs to it. Starting at base leaves the nodes of earlier documents alone.
    for (std::size_t i = base; i < nodes.size(); i++) trim(nodes[i].text);
    return true;
  }

 private:
  bool fail(std::string& why, const std::string& what) {
    why = "XML: " + what + " (at byte " + std::to_string(p) + ")";
    return false;
  }
  // Appends a node, links it into its parent's children and returns its index. Elements are added
  // as their start tags are met, so ascending indices are document order; Dictionaries::run sorts
  // by that.
  int add(const std::string& name, int parent) {
    Dictionaries::Node n;
    n.name = name;
    n.parent = parent;
    nodes.push_back(std::move(n));
    const int i = static_cast<int>(nodes.size() - 1);
    if (parent >= 0) nodes[static_cast<std::size_t>(parent)].children.push_back(i);
    return i;
  }
  // strchr also finds the zero that ends its list, so without the last test a NUL byte in the text
  // would pass as white space. word has the same guard.
  void skipSpace() {
    while (p < s.size() && std::strchr(" \t\r\n", s[p]) && s[p]) p++;
  }
  // Returns an empty string and leaves p in place when no name character stands there; the callers
  // take that as an error where a name is required.
  std::string word() {
    const std::size_t b = p;
    while (p < s.size() && (std::isalnum(static_cast<unsigned char>(s[p])) || std::strchr("_-.:", s[p])) && s[p]) p++;
    return s.substr(b, p - b);
  }
  // Replaces the five predefined entities in a single pass; other references stay as written. Each
  // replacement jumps past its entity, so a result is not decoded again: "&amp;lt;" becomes
  // "&lt;", not "<".
  static std::string decode(const std::string& t) {
    std::string r;
    for (std::size_t i = 0; i < t.size(); i++) {
      if (t[i] == '&') {
        static const std::pair<const char*, char> kEntities[] = {
            {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
        bool done = false;
        for (const auto& [e, c] : kEntities)
          if (t.compare(i, std::strlen(e), e) == 0) {
            r += c;
            i += std::strlen(e) - 1;
            done = true;
            break;
          }
        if (done) continue;
      }
      r += t[i];
    }
    return r;
  }
  static void trim(std::string& t) {
    const std::size_t b = t.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) {
      t.clear();
      return;
    }
    t = t.substr(b, t.find_last_not_of(" \t\r\n") - b + 1);
  }

  const std::string& s;
  std::vector<Dictionaries::Node>& nodes;
  std::size_t p = 0;
  // The node count before this document. It is initialised from nodes, so it must stay declared
  // after it.
  std::size_t base = nodes.size();
};

// ---------------------------------------------------------------- JSON

class JsonParser {
 public:
  JsonParser(const std::string& t, std::vector<Dictionaries::Node>& n) : s(t), nodes(n) {}

  // Gives JSON the same shape as XML: a nameless document node whose children are the members of
  // the outer object. Only white space may follow the value.
  bool parse(std::string& why) {
    const int doc = add("", -1);
    skip();
    if (!value(doc, 0, why)) return false;
    skip();
    if (p != s.size()) return fail(why, "text after the value");
    return true;
  }

 private:
  bool fail(std::string& why, const std::string& what) {
    // The first message is kept, so why has to be empty on entry for a failure to be described.
    if (why.empty()) why = "JSON: " + what + " (at byte " + std::to_string(p) + ")";
    return false;
  }
  int add(const std::string& name, int parent) {
    Dictionaries::Node n;
    n.name = name;
    n.parent = parent;
    nodes.push_back(std::move(n));
    const int i = static_cast<int>(nodes.size() - 1);
    if (parent >= 0) nodes[static_cast<std::size_t>(parent)].children.push_back(i);
    return i;
  }
  void skip() {
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\r' || s[p] == '\n')) p++;
  }
  // Appends the decoded string to out and leaves p behind the closing quote. A backslash as the
  // very last byte breaks out of the loop and is then reported as an unterminated string.
  bool string(std::string& out, std::string& why) {
    if (p >= s.size() || s[p] != '"') return fail(why, "expected a string");
    p++;
    while (p < s.size() && s[p] != '"') {
      char c = s[p++];
      if (c == '\\') {
        if (p >= s.size()) break;
        const char e = s[p++];
        switch (e) {
          case 'n': c = '\n'; break;
          case 't': c = '\t'; break;
          case 'r': c = '\r'; break;
          case 'b': c = '\b'; break;
          case 'f': c = '\f'; break;
          case 'u': {
            if (p + 4 > s.size()) return fail(why, "bad escape");
            unsigned v = 0;
            for (int k = 0; k < 4; k++) {
              const char h = s[p++];
              v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h)) ? h - '0'
                                                 : (h | 32) >= 'a' && (h | 32) <= 'f'        ? (h | 32) - 'a' + 10
                                                                                             : 99);
              if (v > 0xffff) return fail(why, "bad escape");
            }
            // UTF-8 of the code unit (pairs are kept as two).
            if (v < 0x80) {
              out += static_cast<char>(v);
            } else if (v < 0x800) {
              out += static_cast<char>(0xc0 | (v >> 6));
              out += static_cast<char>(0x80 | (v & 0x3f));
            } else {
              out += static_cast<char>(0xe0 | (v >> 12));
              out += static_cast<char>(0x80 | ((v >> 6) & 0x3f));
              out += static_cast<char>(0x80 | (v & 0x3f));
            }
            // The bytes are in out already. Going on from here skips the append below, which would
            // add the backslash that c still holds.
            continue;
          }
          // Quote, backslash and slash stand for themselves, and so does any other letter not
          // listed.
          default: c = e;
        }
      }
      out += c;
    }
    if (p >= s.size()) return fail(why, "unterminated string");
    p++;
    return true;
  }
  // The value at p as the node `at` (its text, or its members as children).
  bool value(int at, int depth, std::string& why) {
    // value and member call each other, so this also bounds the depth of the call stack.
    if (depth > kMaxDictionaryDepth) return fail(why, "nested too deeply");
    if (nodes.size() >= kMaxDictionaryNodes) return fail(why, "too many nodes");
    skip();
    if (p >= s.size()) return fail(why, "expected a value");
    const char c = s[p];
    if (c == '{') {
      p++;
      skip();
      if (p < s.size() && s[p] == '}') {
        p++;
        return true;
      }
      for (;;) {
        skip();
        std::string key;
        if (!string(key, why)) return false;
        skip();
        if (p >= s.size() || s[p] != ':') return fail(why, "expected ':'");
        p++;
        if (!member(at, key, depth, why)) return false;
        skip();
        // After a comma the loop demands another key, so {"a":1,} is refused.
        if (p < s.size() && s[p] == ',') {
          p++;
          continue;
        }
        if (p < s.size() && s[p] == '}') {
          p++;
          return true;
        }
        return fail(why, "expected ',' or '}'");
      }
    }
    // string adds no nodes, so the reference into the vector stays valid while it is being filled.
    if (c == '"') return string(nodes[static_cast<std::size_t>(at)].text, why);
    if (c == '[') return fail(why, "an array must be a member's value");
    // A number, true, false or null: its text as written.
    const std::size_t b = p;
    while (p < s.size() &&
           (std::isalnum(static_cast<unsigned char>(s[p])) || s[p] == '-' || s[p] == '+' || s[p] == '.'))
      p++;
    if (p == b) return fail(why, "expected a value");
    const std::string lit = s.substr(b, p - b);
    if (!std::isdigit(static_cast<unsigned char>(lit[0])) && lit[0] != '-' && lit != "true" && lit != "false" &&
        lit != "null")
      return fail(why, "bad literal '" + lit + "'");
    // null becomes empty text, which a later lookup can't tell from "".
    nodes[static_cast<std::size_t>(at)].text = lit == "null" ? "" : lit;
    return true;
  }
  // A member of an object: a node of its name (one per element of an
  // array), and an attribute of the object when it is one value.
  bool member(int parent, const std::string& key, int depth, std::string& why) {
    skip();
    if (p < s.size() && s[p] == '[') {
      p++;
      skip();
      // An empty array leaves no node at all, so a query for its name finds nothing.
      if (p < s.size() && s[p] == ']') {
        p++;
        return true;
      }
      for (;;) {
        if (nodes.size() >= kMaxDictionaryNodes) return fail(why, "too many nodes");
        // Each element becomes a child of the object under the array's key, as repeated elements
        // would in XML. No attribute is made, even for plain values.
        const int el = add(key, parent);
        skip();
        if (p < s.size() && s[p] == '[') return fail(why, "an array of arrays");
        if (!value(el, depth + 1, why)) return false;
        skip();
        if (p < s.size() && s[p] == ',') {
          p++;
          continue;
        }
        if (p < s.size() && s[p] == ']') {
          p++;
          return true;
        }
        return fail(why, "expected ',' or ']'");
      }
    }
    // For {"a":1,"b":[2,3],"c":{"d":4}} the document node gets the children a, b, b and c but only
    // the attribute a="1", while c gets the child d and the attribute d="4". A member can thus be
    // reached by a step as well as by an attribute test.
    const int el = add(key, parent);
    // Must be determined before value moves p past the member.
    const bool object = p < s.size() && s[p] == '{';
    if (!value(el, depth + 1, why)) return false;
    if (!object)
      nodes[static_cast<std::size_t>(parent)].attributes.push_back({key, nodes[static_cast<std::size_t>(el)].text});
    return true;
  }

  const std::string& s;
  std::vector<Dictionaries::Node>& nodes;
  std::size_t p = 0;
};

// ---------------------------------------------------------------- queries

struct Step {
  bool descendants = false;  // '//' before it
  std::string name;          // "*" any, "." itself
  int position = 0;          // [n], 1-based; 0 none
  std::string attribute;     // [@name] or [@name='value']
  bool hasValue = false;
  std::string value;
};

// Splits a query into steps. "/a//b[@id='x'][2]" is absolute and gives the step a, then the step b
// with descendants set, attribute id, value x and position 2. An empty query has no steps and so
// selects the context node itself. The limits on length and steps bound the work run has to do.
bool parseQuery(const std::string& q, bool& absolute, std::vector<Step>& steps, std::string& why) {
  std::size_t p = 0;
  absolute = !q.empty() && q[0] == '/';
  if (q.size() > 4096) {
    why = "query too long";
    return false;
  }
  bool desc = false;
  while (p < q.size()) {
    if (q[p] == '/') {
      if (p + 1 < q.size() && q[p + 1] == '/') {
        desc = true;
        p += 2;
      } else {
        // A single slash merely separates steps, so one at the end changes nothing.
        p++;
      }
      continue;
    }
    Step st;
    st.descendants = desc;
    desc = false;
    const std::size_t b = p;
    while (p < q.size() && q[p] != '/' && q[p] != '[') p++;
    st.name = q.substr(b, p - b);
    while (p < q.size() && q[p] == '[') {
      const std::size_t e = q.find(']', p);
      if (e == std::string::npos) {
        why = "unterminated predicate in query \"" + q + "\"";
        return false;
      }
      const std::string pred = q.substr(p + 1, e - p - 1);
      p = e + 1;
      if (!pred.empty() && pred[0] == '@') {
        const std::size_t eq = pred.find('=');
        // For "@id='x'" the '=' is at 3, so two characters from 1 give "id". Without a '=' the
        // rest is the name and its presence is all that is tested.
        st.attribute = pred.substr(1, eq == std::string::npos ? std::string::npos : eq - 1);
        if (eq != std::string::npos) {
          std::string v = pred.substr(eq + 1);
          if (v.size() < 2 || (v[0] != '\'' && v[0] != '"') || v.back() != v[0]) {
            why = "bad predicate [" + pred + "] in query \"" + q + "\"";
            return false;
          }
          // Kept apart from value so that [@id=''] asks for an empty value while [@id] accepts
          // any.
          st.hasValue = true;
          st.value = v.substr(1, v.size() - 2);
        }
      } else {
        char* end = nullptr;
        const long n = std::strtol(pred.c_str(), &end, 10);
        // *end refuses trailing characters, as in [2x]. Zero is refused because position 0 means
        // no position, and the upper bound keeps the cast to int exact.
        if (pred.empty() || *end || n < 1 || n > (1 << 30)) {
          why = "bad predicate [" + pred + "] in query \"" + q + "\"";
          return false;
        }
        st.position = static_cast<int>(n);
      }
    }
    if (st.name.empty()) {
      why = "empty step in query \"" + q + "\"";
      return false;
    }
    steps.push_back(std::move(st));
    if (steps.size() > 256) {
      why = "query too long";
      return false;
    }
  }
  // desc is cleared by the step that follows, so it is still set here only when none did.
  if (desc) {
    why = "query \"" + q + "\" ends in '//'";
    return false;
  }
  return true;
}

}  // namespace

// Chooses the parser by the first character that is not white space and appends the document to
// nodes. On failure nodes is as long as before.
bool parseDictionary(const std::string& text, std::vector<Dictionaries::Node>& nodes, std::string& why) {
  const std::size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) {
    why = "empty dictionary";
    return false;
  }
  const std::size_t mark = nodes.size();
  bool ok;
  if (text[b] == '<') {
    ok = XmlParser(text, nodes).parse(why);
  } else if (text[b] == '{') {
    ok = JsonParser(text, nodes).parse(why);
  } else {
    why = "neither XML nor JSON";
    ok = false;
  }
  // The half-built document has to go: its nodes would count against the limit, and its parentless
  // node would stay among the roots find looks for.
  if (!ok) nodes.resize(mark);
  return ok;
}

// Runs a query from context and returns the handle of the first match, 0 for no match or -1 with
// why set. Results are cached by context and query; doc needn't be in the key, since node indices
// are unique across documents and a context has one root. Failed queries are not cached.
int Dictionaries::run(int doc, int context, const std::string& query, std::string& why) {
  auto known = queryOf.find({context, query});
  if (known != queryOf.end()) {
    const Query& q = queries[static_cast<std::size_t>(known->second)];
    return q.nodes.empty() ? 0 : firstMatch[static_cast<std::size_t>(known->second)] + 1;
  }
  bool absolute = false;
  std::vector<Step> steps;
  if (!parseQuery(query, absolute, steps, why)) return -1;
  // The document node is the start of an absolute query, so "/a" finds the top element a as its
  // child.
  std::vector<int> set{absolute ? doc : context};
  for (const Step& st : steps) {
    std::vector<int> next;
    std::vector<char> seen;
    for (int n : set) {
      // The nodes this step looks at: the children, or everything below
      // (iteratively, in document order).
      std::vector<int> pool;
      if (st.name == ".") {
        pool.push_back(n);
      } else if (st.descendants) {
        // Children are pushed in reverse so that the first is popped first, which keeps the pool
        // in document order without recursion.
        std::vector<int> stack(nodes[static_cast<std::size_t>(n)].children.rbegin(),
                               nodes[static_cast<std::size_t>(n)].children.rend());
        while (!stack.empty()) {
          const int k = stack.back();
          stack.pop_back();
          pool.push_back(k);
          const auto& ch = nodes[static_cast<std::size_t>(k)].children;
          stack.insert(stack.end(), ch.rbegin(), ch.rend());
        }
      } else {
        pool = nodes[static_cast<std::size_t>(n)].children;
      }
      // Counts the nodes that passed the name and attribute tests, starting anew for each context
      // node. After '//' it counts through the whole subtree, not among siblings.
      int position = 0;
      for (int k : pool) {
        const Node& nd = nodes[static_cast<std::size_t>(k)];
        if (st.name != "*" && st.name != "." && nd.name != st.name) continue;
        if (!st.attribute.empty()) {
          bool has = false;
          for (const auto& [an, av] : nd.attributes)
            if (an == st.attribute && (!st.hasValue || av == st.value)) has = true;
          if (!has) continue;
        }
        position++;
        if (st.position && position != st.position) continue;
        next.push_back(k);
      }
    }
    // Each node once, in document order.
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    set = std::move(next);
    if (set.size() > kMaxDictionaryMatches) {
      why = "query \"" + query + "\" matches too many nodes";
      return -1;
    }
  }
  // Matches are never dropped, because handles given out earlier point into them, so their sum
  // over all queries is limited too.
  if (matches.size() + set.size() > kMaxDictionaryMatches) {
    why = "too many dictionary queries";
    return -1;
  }
  const int qi = static_cast<int>(queries.size());
  queries.push_back({set});
  // The matches of one query lie side by side, which next relies on. With 5 matches present and 3
  // new ones, firstMatch is 5 and the handles are 6, 7 and 8.
  firstMatch.push_back(static_cast<int>(matches.size()));
  for (std::size_t i = 0; i < set.size(); i++) matches.push_back({qi, static_cast<int>(i)});
  queryOf[{context, query}] = qi;
  return set.empty() ? 0 : firstMatch.back() + 1;
}

// Loads the dictionary on first use, keyed by the string as given, and runs the query from its
// document node. There "a" and "/a" therefore select the same nodes.
int Dictionaries::find(const std::string& dictionary, const std::string& query, std::string& why) {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = documents.find(dictionary);
  if (it == documents.end() && documents.size() >= kMaxDictionaries) {
    why = "too many dictionaries";
    return -1;
  }
  if (it == documents.end()) {
    // Text of a dictionary, or the name of its file.
    const std::size_t b = dictionary.find_first_not_of(" \t\r\n");
    std::string text, error;
    bool ok = true;
    if (b != std::string::npos && (dictionary[b] == '<' || dictionary[b] == '{'))
      text = dictionary;
    else
      ok = readBounded(dictionary, kMaxDictionaryBytes, text, error);
    int top = -1;
    if (ok && parseDictionary(text, nodes, error)) {
      // A parse adds just one node without a parent, its first. Scanning from the end meets it
      // before the root of any earlier document.
      top = static_cast<int>(nodes.size());
      // parseDictionary appended the document's nodes: find its first.
      for (int i = static_cast<int>(nodes.size()) - 1; i >= 0; i--)
        if (nodes[static_cast<std::size_t>(i)].parent < 0) {
          top = i;
          break;
        }
    } else {
      broken[dictionary] = error;
    }
    // A failure is entered as well, as -1: the file isn't opened again, and later calls get the
    // stored message. It also counts towards kMaxDictionaries.
    it = documents.emplace(dictionary, top).first;
  }
  if (it->second < 0) {
    why = "dictionary could not be read: " + broken[dictionary];
    return -1;
  }
  return run(it->second, it->second, query, why);
}

// Queries relative to an earlier match. node is a handle and not an index into nodes, so it is
// resolved through matches and queries first.
int Dictionaries::find(int node, const std::string& query, std::string& why) {
  std::lock_guard<std::mutex> lock(mutex);
  if (node <= 0 || static_cast<std::size_t>(node) > matches.size()) {
    why = "no dictionary node " + std::to_string(node);
    return -1;
  }
  const Match& m = matches[static_cast<std::size_t>(node - 1)];
  const int context = queries[static_cast<std::size_t>(m.query)].nodes[static_cast<std::size_t>(m.position)];
  // An absolute query needs the document node, found by climbing the parents up to -1.
  int doc = context;
  while (nodes[static_cast<std::size_t>(doc)].parent >= 0) doc = nodes[static_cast<std::size_t>(doc)].parent;
  return run(doc, context, query, why);
}

// Steps to the following match of the same query. Handles of one query are consecutive, so it is
// node + 1 unless the position is the last; 0 means the end or an unknown handle.
int Dictionaries::next(int node) {
  std::lock_guard<std::mutex> lock(mutex);
  if (node <= 0 || static_cast<std::size_t>(node) > matches.size()) return 0;
  const Match& m = matches[static_cast<std::size_t>(node - 1)];
  const bool last = static_cast<std::size_t>(m.position) + 1 >= queries[static_cast<std::size_t>(m.query)].nodes.size();
  return last ? 0 : node + 1;
}

// An empty attribute name asks for the node's text, which always succeeds for a valid handle. If a
// name occurs twice, the first one is returned; out is left alone on failure.
bool Dictionaries::value(int node, const std::string& attribute, std::string& out) {
  std::lock_guard<std::mutex> lock(mutex);
  if (node <= 0 || static_cast<std::size_t>(node) > matches.size()) return false;
  const Match& m = matches[static_cast<std::size_t>(node - 1)];
  const Node& n = nodes[static_cast<std::size_t>(
      queries[static_cast<std::size_t>(m.query)].nodes[static_cast<std::size_t>(m.position)])];
  if (attribute.empty()) {
    out = n.text;
    return true;
  }
  for (const auto& [an, av] : n.attributes)
    if (an == attribute) {
      out = av;
      return true;
    }
  return false;
}

// ---------------------------------------------------------------- point clouds

namespace {

// A cursor over the bytes with a sticky ok: after one short read the later ones fail too, so the
// parser can read several fields and test once.
struct Reader {
  const std::string& b;
  std::size_t p = 0;
  bool ok = true;
  bool take(void* out, std::size_t n) {
    // p never passes the end, so the subtraction can't wrap, whereas p + n might.
    if (!ok || b.size() - p < n) return ok = false;
    std::memcpy(out, b.data() + p, n);
    p += n;
    return true;
  }
  // Reads an unsigned little-endian number whatever the byte order of the machine, or 0 if the
  // bytes ran out. The bytes 34 12 give 0x12 first, then 0x12 << 8 | 0x34 = 0x1234.
  template <class T>
  T get() {
    unsigned char c[sizeof(T)] = {};
    take(c, sizeof c);
    T v = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) v = static_cast<T>((v << 8) | c[i]);
    return v;
  }
};

// The counterpart of Reader::get, lowest byte first.
template <class T>
void put(std::string& out, T v) {
  for (std::size_t i = 0; i < sizeof(T); i++)
    out += static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xff);
}

}  // namespace

// Reads the magic, the two counts, the attribute descriptions, then all positions, then the cells
// attribute by attribute. out is reset at the start and may be partly filled after a failure.
bool parsePointCloud(const std::string& bytes, PointCloud& out, std::string& why) {
  out = PointCloud();
  Reader r{bytes};
  char magic[8];
  if (!r.take(magic, 8) || std::memcmp(magic, kPointCloudMagic, 8) != 0) {
    why = "not a point cloud file";
    return false;
  }
  // Declarators are evaluated from left to right, so their order here is the order in the file.
  // The same holds for kind and sem below.
  const std::uint32_t points = r.get<std::uint32_t>(), attrs = r.get<std::uint32_t>();
  if (!r.ok || attrs > kMaxCloudAttributes) {
    why = "bad point cloud header";
    return false;
  }
  std::size_t perPoint = 3;  // cells per point, to check the size before allocating
  for (std::uint32_t i = 0; i < attrs; i++) {
    CloudAttribute a;
    const std::uint16_t len = r.get<std::uint16_t>();
    a.name.assign(len, '\0');
    r.take(a.name.data(), len);
    const std::uint8_t kind = r.get<std::uint8_t>(), sem = r.get<std::uint8_t>();
    const std::uint16_t comps = r.get<std::uint16_t>();
    // A non-zero sem is accepted only for three components that are not integers. Testing r.ok
    // first matters because a short read leaves zeros that could look like valid fields.
    if (!r.ok || kind > 1 || sem > 4 || comps < 1 || comps > kMaxCloudComponents || a.name.empty() ||
        (sem != 0 && (kind != 0 || comps != 3)) || out.attribute(a.name)) {
      why = "bad attribute " + std::to_string(i) + " in point cloud header";
      return false;
    }
    a.isInt = kind == 1;
    a.semantics = sem;
    a.components = comps;
    perPoint += comps;
    out.attributes.push_back(std::move(a));
  }
  const std::size_t rest = bytes.size() - r.p;
  // Dividing avoids the product of points and perPoint, which comes from the file and could
  // overflow. With one attribute of 3 components perPoint is 6, so 48 bytes are 12 cells and fit
  // exactly 2 points. After this the sizes allocated below are bounded by the file's own length.
  if (rest % 4 != 0 || rest / 4 / perPoint != points || rest / 4 % perPoint != 0) {
    why = "point cloud of " + std::to_string(points) + " points has " + std::to_string(rest) + " bytes of data";
    return false;
  }
  out.positions.resize(static_cast<std::size_t>(points) * 3);
  for (float& f : out.positions) {
    // Copies the bit pattern; an assignment would convert the number instead.
    const std::uint32_t u = r.get<std::uint32_t>();
    std::memcpy(&f, &u, 4);
  }
  for (auto& a : out.attributes) {
    a.cells.resize(static_cast<std::size_t>(points) * static_cast<std::size_t>(a.components));
    for (auto& c : a.cells) c = r.get<std::uint32_t>();
  }
  return r.ok;
}

// Writes the layout parsePointCloud reads; a change to the order or width of a field has to be
// made in both.
std::string pointCloudBytes(const PointCloud& c) {
  std::string out(kPointCloudMagic, 8);
  put<std::uint32_t>(out, static_cast<std::uint32_t>(c.size()));
  put<std::uint32_t>(out, static_cast<std::uint32_t>(c.attributes.size()));
  for (const auto& a : c.attributes) {
    put<std::uint16_t>(out, static_cast<std::uint16_t>(a.name.size()));
    out += a.name;
    put<std::uint8_t>(out, a.isInt ? 1 : 0);
    put<std::uint8_t>(out, static_cast<std::uint8_t>(a.semantics));
    put<std::uint16_t>(out, static_cast<std::uint16_t>(a.components));
  }
  for (float f : c.positions) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    put<std::uint32_t>(out, u);
  }
  for (const auto& a : c.attributes)
    for (auto u : a.cells) put<std::uint32_t>(out, u);
  return out;
}

// Tests every point, so the cost grows with the size of the cloud. found and distances are filled
// in parallel, and a point exactly at the radius is included.
void PointCloud::search(const float pos[3], float radius, int max, std::vector<int>& found,
                        std::vector<float>& distances) const {
  found.clear();
  distances.clear();
  // Written as a negation so that a NaN radius is turned away along with negative ones.
  if (max <= 0 || !(radius >= 0)) return;
  std::vector<std::pair<float, int>> near;
  const float r2 = radius * radius;
  for (std::size_t i = 0; i < size(); i++) {
    const float dx = positions[3 * i] - pos[0], dy = positions[3 * i + 1] - pos[1], dz = positions[3 * i + 2] - pos[2];
    const float d2 = dx * dx + dy * dy + dz * dz;
    if (d2 <= r2) near.push_back({d2, static_cast<int>(i)});
  }
  // Nearest first; of equally near points the lower index.
  const std::size_t keep = std::min(near.size(), static_cast<std::size_t>(max));
  // Pairs compare by squared distance and then by index, which settles ties. Only the points kept
  // are sorted, and only they need a square root.
  std::partial_sort(near.begin(), near.begin() + static_cast<long>(keep), near.end());
  for (std::size_t i = 0; i < keep; i++) {
    found.push_back(near[i].second);
    distances.push_back(std::sqrt(near[i].first));
  }
}

// Returns the cloud of that name, loading it on first use, or null with why set. The lock is held
// while the file is read, so two callers can't load the same cloud twice.
std::shared_ptr<const PointCloud> PointClouds::read(const std::string& name, std::string& why) {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = loaded.find(name);
  if (it != loaded.end()) return it->second;
  auto bad = unreadable.find(name);
  if (bad != unreadable.end()) {
    // A failed load is remembered, so a file that appears or is mended later is not picked up by
    // this store.
    why = bad->second;
    return nullptr;
  }
  if (loaded.size() + unreadable.size() >= kMaxClouds) {
    why = "point cloud \"" + name + "\": too many point clouds";
    return nullptr;
  }
  std::string bytes;
  auto cloud = std::make_shared<PointCloud>();
  if (!readBounded(name, kMaxCloudBytes, bytes, why) || !parsePointCloud(bytes, *cloud, why)) {
    why = "point cloud \"" + name + "\": " + why;
    unreadable[name] = why;
    return nullptr;
  }
  // The sum is known only once the file has been read; a cloud that would exceed it is dropped and
  // marked unreadable.
  if (loadedBytes + bytes.size() > kMaxCloudTotalBytes) {
    why = "point cloud \"" + name + "\": the clouds read hold too many bytes";
    unreadable[name] = why;
    return nullptr;
  }
  loadedBytes += bytes.size();
  loaded[name] = cloud;
  return cloud;
}

// Adds one point to a cloud that is being built. These clouds are kept in written, where read
// doesn't look, so a point can't be read back before write has saved it.
bool PointClouds::add(const std::string& name, const float pos[3], const std::vector<CloudAttribute>& values,
                      std::string& why) {
  std::lock_guard<std::mutex> lock(mutex);
  if (!written.count(name) && written.size() >= kMaxClouds) {
    why = "point cloud \"" + name + "\": too many point clouds written";
    return false;
  }
  PointCloud& c = written[name];
  // The first point sets the attributes; their cells are cleared because the values are appended
  // below as for any other point.
  if (c.size() == 0 && c.attributes.empty()) {
    for (const auto& v : values) {
      CloudAttribute a = v;
      a.cells.clear();
      c.attributes.push_back(std::move(a));
    }
  }
  if (c.attributes.size() != values.size()) {
    why = "point cloud \"" + name + "\": a point of other attributes than those before";
    return false;
  }
  // Attributes are compared by place, so later points must give them in the same order. The checks
  // come before the first insert, so a refused point leaves no partial data behind.
  for (std::size_t i = 0; i < values.size(); i++) {
    const CloudAttribute& a = c.attributes[i];
    if (a.name != values[i].name || a.isInt != values[i].isInt || a.components != values[i].components) {
      why = "point cloud \"" + name + "\": attribute \"" + values[i].name + "\" differs from the points before";
      return false;
    }
  }
  if (c.size() >= (std::size_t(1) << 24)) {
    why = "point cloud \"" + name + "\" has too many points";
    return false;
  }
  c.positions.insert(c.positions.end(), pos, pos + 3);
  for (std::size_t i = 0; i < values.size(); i++)
    c.attributes[i].cells.insert(c.attributes[i].cells.end(), values[i].cells.begin(), values[i].cells.end());
  return true;
}

// Saves the gathered clouds and appends one message to failures for each that could not be saved;
// the others are still written.
void PointClouds::write(std::vector<std::string>& failures) {
  std::lock_guard<std::mutex> lock(mutex);
  for (const auto& [name, cloud] : written) {
    std::string path = name;
    // The same turn of the slashes as in readBounded, so one name leads to the same file for
    // writing and reading.
    std::replace(path.begin(), path.end(), '\\', '/');
    const std::string bytes = pointCloudBytes(cloud);
    KUtils::ReplacingFile f;
    if (!f.create(path.c_str()) || !f.write(bytes.data(), bytes.size()) || !f.commit())
      failures.push_back("point cloud \"" + path + "\" could not be saved: " + std::strerror(errno));
  }
  // Emptied after failures too, so a second call doesn't try those clouds again, and a name used
  // later starts a new cloud.
  written.clear();
}

}  // namespace OSL_Kalo::detail
