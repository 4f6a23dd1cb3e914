/*
 * Builds, edits and writes an XML tree whose nodes are owned by their parent's children list and
 * by handles, and point back to the parent weakly. setContent takes the tokenizer's tokens and
 * hangs nodes under the innermost open element. The edit methods ask canHold first, then detach a
 * node from its old place before linking it in the new one; toString hands the tree to write. The
 * children list and the parent link must change together, because the edits trust the parent link
 * to tell whose child a node is.
 */
#include "qtxml/qdom.h"

#include <algorithm>

#include "tokenizer.h"

namespace qtxml {

// For attributes parsed or set through setAttribute, nsUri is empty and localName repeats the
// whole name, so p:b stays p:b; setAttributeNS stores b as the localName of p:b.
struct DomAttr {
  QString name;
  QString nsUri;
  QString localName;
  QString value;
};

struct DomNode {
  QDomNode::NodeType type = QDomNode::ElementNode;
  QString name;
  QString value;
  QString nsUri;
  std::vector<DomAttr> attributes;
  // Weak because the parent owns this node through `children`; a shared link back would be a cycle
  // that is never freed. It locks to null once the parent is gone, and the node then reads as
  // having no parent.
  std::weak_ptr<DomNode> parent;
  std::vector<std::shared_ptr<DomNode>> children;

  // Children released one level at a time, so a deep tree does not
  // recurse through the destructors.
  ~DomNode() {
    std::vector<std::shared_ptr<DomNode>> stack = std::move(children);
    while (!stack.empty()) {
      std::shared_ptr<DomNode> n = std::move(stack.back());
      stack.pop_back();
      // A count of 1 means this loop holds the last reference, so the children are moved off
      // before n dies and its own destructor finds none to walk. A node that a handle still holds
      // keeps its subtree.
      if (n.use_count() == 1) {
        for (auto& c : n->children) stack.push_back(std::move(c));
        n->children.clear();
      }
    }
  }

  const DomAttr* find(const QString& qname) const {
    for (const DomAttr& a : attributes)
      if (a.name == qname) return &a;
    return nullptr;
  }
};

namespace {

std::shared_ptr<DomNode> make(QDomNode::NodeType type, QString name, QString value = QString()) {
  auto n = std::make_shared<DomNode>();
  n->type = type;
  n->name = std::move(name);
  n->value = std::move(value);
  return n;
}

QString localOf(const QString& qname) {
  const std::size_t colon = qname.find(u':');
  return colon == QString::npos ? qname : qname.substr(colon + 1);
}

// n must not be an element of the parent's `children`, since std::remove shifts that list while
// still comparing against n; the edit methods pass the pointer inside a handle. A node without a
// parent goes through unchanged.
void detach(const std::shared_ptr<DomNode>& n) {
  if (std::shared_ptr<DomNode> p = n->parent.lock()) {
    auto& c = p->children;
    c.erase(std::remove(c.begin(), c.end(), n), c.end());
  }
  n->parent.reset();
}

bool isWhitespace(const QString& s) {
  return std::all_of(s.begin(), s.end(),
                     [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; });
}

void escape(QString& out, const QString& text, bool attribute) {
  for (char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += attribute ? u"&quot;" : u"\""; break;
      // A raw line break in an attribute is read back as a space under XML's attribute
      // normalization, so it goes out as a character reference.
      case u'\n': out += attribute ? u"&#xa;" : u"\n"; break;
      default: out += c;
    }
  }
}

bool onlyText(const DomNode& n) {
  return !n.children.empty() &&
         std::all_of(n.children.begin(), n.children.end(), [](const auto& c) { return c->type == QDomNode::TextNode; });
}

// One node and its subtree, with an explicit stack of open elements.
void write(QString& out, const DomNode& root, int indent) {
  struct Frame {
    const DomNode* node;
    int depth;
    std::size_t next;
  };
  auto pad = [&](int depth) { out.append(static_cast<std::size_t>(std::max(0, depth * indent)), u' '); };
  std::vector<Frame> stack;
  // Leaves, childless elements and text-only elements are written whole here. Documents and other
  // elements push a frame, and the loop below writes an element's end tag once its children run
  // out.
  auto open = [&](const DomNode& n, int depth) {
    switch (n.type) {
      case QDomNode::TextNode:
        pad(depth);
        escape(out, n.value, false);
        out += u"\n";
        return;
      case QDomNode::CommentNode:
        pad(depth);
        out += u"<!--" + n.value + u"-->\n";
        return;
      case QDomNode::ProcessingInstructionNode:
        pad(depth);
        out += u"<?" + n.name + (n.value.empty() ? u"" : u" " + n.value) + u"?>\n";
        return;
      // One level less puts a document's children at its own level: for a root at depth 0 the
      // frame holds -1 and the children open at 0.
      case QDomNode::DocumentNode: stack.push_back({&n, depth - 1, 0}); return;
      case QDomNode::ElementNode: break;
    }
    pad(depth);
    out += u"<" + n.name;
    for (const DomAttr& a : n.attributes) {
      out += u" " + a.name + u"=\"";
      escape(out, a.value, true);
      out += u"\"";
    }
    if (n.children.empty()) {
      out += u"/>\n";
      return;
    }
    // Text alone stays on the tag's line so that no padding enters its value. Beside an element it
    // gets a line of its own: with indent 1, a top-level x holding the text t and an element y
    // reads back with the text line break, space, t, line break, space.
    if (onlyText(n)) {
      out += u">";
      for (const auto& c : n.children) escape(out, c->value, false);
      out += u"</" + n.name + u">\n";
      return;
    }
    out += u">\n";
    stack.push_back({&n, depth, 0});
  };
  open(root, 0);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.node->children.size()) {
      const DomNode& child = *f.node->children[f.next++];
      // open may push onto the stack and move its storage, which leaves f dangling, so next is
      // advanced before the call and f is not touched after it.
      open(child, f.depth + 1);
      continue;
    }
    if (f.node->type == QDomNode::ElementNode) {
      pad(f.depth);
      out += u"</" + f.node->name + u">\n";
    }
    stack.pop_back();
  }
}

std::shared_ptr<DomNode> copyOne(const DomNode& n) {
  auto c = std::make_shared<DomNode>();
  c->type = n.type;
  c->name = n.name;
  c->value = n.value;
  c->nsUri = n.nsUri;
  c->attributes = n.attributes;
  return c;
}

}  // namespace

bool QDomNode::isElement() const { return node && node->type == ElementNode; }
bool QDomNode::isText() const { return node && node->type == TextNode; }
bool QDomNode::isDocument() const { return node && node->type == DocumentNode; }
QDomNode::NodeType QDomNode::nodeType() const { return node ? node->type : NodeType(0); }

QString QDomNode::nodeName() const {
  if (!node) return QString();
  switch (node->type) {
    case TextNode: return u"#text";
    case CommentNode: return u"#comment";
    case DocumentNode: return u"#document";
    default: return node->name;
  }
}

QString QDomNode::nodeValue() const {
  return node && node->type != ElementNode && node->type != DocumentNode ? node->value : QString();
}

QDomNode QDomNode::parentNode() const {
  std::shared_ptr<DomNode> p = node ? node->parent.lock() : nullptr;
  return p ? QDomNode(p, document) : QDomNode();
}

QDomNode QDomNode::firstChild() const {
  return node && !node->children.empty() ? QDomNode(node->children.front(), document) : QDomNode();
}

QDomNode QDomNode::firstChildElement(const QString& tag) const {
  if (!node) return QDomNode();
  for (const auto& c : node->children)
    if (c->type == ElementNode && (tag.empty() || c->name == tag)) return QDomNode(c, document);
  return QDomNode();
}

std::vector<QDomNode> QDomNode::childNodes() const {
  std::vector<QDomNode> out;
  if (node)
    for (const auto& c : node->children) out.push_back(QDomNode(c, document));
  return out;
}

bool QDomNode::hasChildNodes() const { return node && !node->children.empty(); }

std::vector<QDomNode> QDomNode::elementsByTagName(const QString& tag) const {
  std::vector<QDomNode> out;
  if (!node) return out;
  // Descendants in document order: children pushed in reverse.
  std::vector<std::shared_ptr<DomNode>> stack(node->children.rbegin(), node->children.rend());
  while (!stack.empty()) {
    std::shared_ptr<DomNode> n = std::move(stack.back());
    stack.pop_back();
    if (n->type == ElementNode && (tag == u"*" || n->name == tag)) out.push_back(QDomNode(n, document));
    stack.insert(stack.end(), n->children.rbegin(), n->children.rend());
  }
  return out;
}

bool QDomNode::hasAttributes() const { return isElement() && !node->attributes.empty(); }

bool QDomNode::hasAttribute(const QString& name) const { return isElement() && node->find(name); }

QString QDomNode::attribute(const QString& name, const QString& fallback) const {
  const DomAttr* a = isElement() ? node->find(name) : nullptr;
  return a ? a->value : fallback;
}

QString QDomNode::attributeNS(const QString& nsUri, const QString& localName, const QString& fallback) const {
  if (!isElement()) return fallback;
  for (const DomAttr& a : node->attributes)
    if (!a.nsUri.empty() && a.nsUri == nsUri && a.localName == localName) return a.value;
  return fallback;
}

void QDomNode::setAttribute(const QString& name, const QString& value) {
  if (!isElement()) return;
  for (DomAttr& a : node->attributes)
    if (a.name == name && a.nsUri.empty()) {
      a.value = value;
      return;
    }
  node->attributes.push_back({name, QString(), name, value});
}

void QDomNode::setAttributeNS(const QString& nsUri, const QString& qualifiedName, const QString& value) {
  if (!isElement()) return;
  const QString local = localOf(qualifiedName);
  for (DomAttr& a : node->attributes)
    if (a.nsUri == nsUri && a.localName == local) {
      a.name = qualifiedName;
      a.value = value;
      return;
    }
  node->attributes.push_back({qualifiedName, nsUri, local, value});
}

namespace {

// May `child` go below `parent`? Not into a leaf, not a document, not the
// node itself or one of its ancestors (that would make a cycle).
bool canHold(const std::shared_ptr<DomNode>& parent, const std::shared_ptr<DomNode>& child) {
  if (!parent || !child) return false;
  if (parent->type != QDomNode::ElementNode && parent->type != QDomNode::DocumentNode) return false;
  if (child->type == QDomNode::DocumentNode) return false;
  if (child == parent) return false;
  // Only a node with children can be an ancestor of another.
  if (child->children.empty()) return true;
  // Follows the parent links from `parent` up to the root. With a above b above c, putting a below
  // c walks c, b, a and is refused at a.
  for (std::shared_ptr<DomNode> p = parent; p; p = p->parent.lock())
    if (p == child) return false;
  return true;
}

}  // namespace

QDomNode QDomNode::appendChild(const QDomNode& child) {
  if (!canHold(node, child.node)) return QDomNode();
  // Detaching first makes an append within the same parent a move: appending a to the children a,
  // b, c gives b, c, a.
  detach(child.node);
  child.node->parent = node;
  node->children.push_back(child.node);
  return child;
}

QDomNode QDomNode::insertBefore(const QDomNode& child, const QDomNode& reference) {
  if (reference.isNull()) return appendChild(child);
  if (!canHold(node, child.node) || reference.node->parent.lock() != node) return QDomNode();
  // Inserting a node before itself changes nothing. Going on would detach it, and the search for
  // the reference would then run to the end and move the node there.
  if (child.node == reference.node) return child;
  detach(child.node);
  auto& c = node->children;
  c.insert(std::find(c.begin(), c.end(), reference.node), child.node);
  child.node->parent = node;
  return child;
}

QDomNode QDomNode::replaceChild(const QDomNode& fresh, const QDomNode& old) {
  if (old.isNull() || !canHold(node, fresh.node) || old.node->parent.lock() != node) return QDomNode();
  // Has to come before detach: with old gone from the list, std::find would give end() and the
  // write through it would be undefined.
  if (fresh.node == old.node) return old;
  detach(fresh.node);
  auto& c = node->children;
  *std::find(c.begin(), c.end(), old.node) = fresh.node;
  fresh.node->parent = node;
  old.node->parent.reset();
  return old;
}

QDomNode QDomNode::removeChild(const QDomNode& child) {
  if (!node || child.isNull() || child.node->parent.lock() != node) return QDomNode();
  detach(child.node);
  return child;
}

QDomNode QDomNode::cloneNode(bool deep) const {
  if (!node) return QDomNode();
  std::shared_ptr<DomNode> top = copyOne(*node);
  if (deep) {
    std::vector<std::pair<const DomNode*, std::shared_ptr<DomNode>>> stack{{node.get(), top}};
    while (!stack.empty()) {
      // Copied out of the stack, since pop_back destroys the entry. Nodes leave the stack last
      // first, but each one's children are appended in a single pass, so sibling order holds.
      auto [src, dst] = stack.back();
      stack.pop_back();
      for (const auto& c : src->children) {
        std::shared_ptr<DomNode> copy = copyOne(*c);
        copy->parent = dst;
        dst->children.push_back(copy);
        stack.push_back({c.get(), copy});
      }
    }
  }
  // A copied document is a document of its own.
  return top->type == DocumentNode ? QDomNode(top, top) : QDomNode(top, document);
}

QString QDomNode::toString(int indent) const {
  QString out;
  if (node) write(out, *node, indent);
  return out;
}

QDomDocument::QDomDocument() {
  node = make(DocumentNode, QString());
  document = node;
}

bool QDomDocument::setContent(const QString& text) {
  // Cleared before parsing so that a refusal leaves the document empty. The document node itself
  // stays, so handles to it see the new contents.
  node->children.clear();
  XmlTokenizer tokens;
  const std::string bytes = toUtf8(text);
  // The whole text is judged before a node is made, so a late error leaves no partial tree. Empty
  // text fails too, as no document element has closed.
  if (!tokens.feed(bytes.data(), bytes.size(), true)) return false;
  std::vector<std::shared_ptr<DomNode>> open{node};
  auto add = [&](std::shared_ptr<DomNode> n) {
    n->parent = open.back();
    open.back()->children.push_back(n);
    return n;
  };
  // The tokenizer drops what follows EndDocument, so a comment after the document element does not
  // reach the tree, while one before it becomes a child of the document.
  for (QXmlStreamReader::Token& t : tokens.tokens()) {
    switch (t.type) {
      case QXmlStreamReader::StartElement: {
        std::shared_ptr<DomNode> e = add(make(ElementNode, t.name));
        for (auto& [name, value] : t.attributes) e->attributes.push_back({name, QString(), name, value});
        open.push_back(e);
        break;
      }
      case QXmlStreamReader::EndElement:
        if (open.size() > 1) open.pop_back();
        break;
      case QXmlStreamReader::Characters:
        // Drops the line breaks and padding that write puts between elements, so they do not come
        // back as text nodes.
        if (!isWhitespace(t.text)) add(make(TextNode, QString(), t.text));
        break;
      case QXmlStreamReader::Comment: add(make(CommentNode, QString(), t.text)); break;
      case QXmlStreamReader::ProcessingInstruction: add(make(ProcessingInstructionNode, t.name, t.text)); break;
      default: break;
    }
  }
  return true;
}

QDomNode QDomDocument::documentElement() const { return firstChildElement(); }

// The new node has the document but no parent; it shows up in the tree only once appendChild,
// insertBefore or replaceChild links it.
QDomNode QDomDocument::createElement(const QString& tag) { return QDomNode(make(ElementNode, tag), document); }

QDomNode QDomDocument::createElementNS(const QString& nsUri, const QString& qualifiedName) {
  std::shared_ptr<DomNode> e = make(ElementNode, qualifiedName);
  e->nsUri = nsUri;
  return QDomNode(e, document);
}

QDomNode QDomDocument::createTextNode(const QString& text) {
  return QDomNode(make(TextNode, QString(), text), document);
}

}  // namespace qtxml
