#pragma once
// The XML object model of the toolkit the material editor runs on: node
// handles that are shared references into their document (two handles of
// one node see the same node, a handle keeps its node's document alive),
// documents parsed from text or built by hand, and text written back with
// indentation. Texts are UTF-16 as the toolkit's strings are.
//
// Parsing never loads outside entities or DTDs and keeps no whitespace-only
// text; a text that is not well-formed gives an empty document. Nothing
// here recurses with the depth of a tree.
#include <memory>
#include <string>
#include <vector>

namespace qtxml {

using QString = std::u16string;

struct DomNode;
class QDomDocument;

class QDomNode {
 public:
  enum NodeType { ElementNode = 1, TextNode = 3, CommentNode = 8, ProcessingInstructionNode = 7, DocumentNode = 9 };

  QDomNode() = default;

  bool isNull() const { return node == nullptr; }
  bool isElement() const;
  bool isText() const;
  bool isDocument() const;
  NodeType nodeType() const;
  // An element's tag, "#text", "#comment", "#document" or a processing
  // instruction's target; empty for a null node.
  QString nodeName() const;
  // A text's, comment's or instruction's text; empty for an element.
  QString nodeValue() const;

  QDomNode parentNode() const;
  QDomNode firstChild() const;
  // The first child element, or the first with the tag when one is given.
  QDomNode firstChildElement(const QString& tag = QString()) const;
  std::vector<QDomNode> childNodes() const;
  bool hasChildNodes() const;
  // Every descendant element with the tag, in document order.
  std::vector<QDomNode> elementsByTagName(const QString& tag) const;

  // Attributes (elements only; answers are empty or false elsewhere).
  bool hasAttributes() const;
  bool hasAttribute(const QString& name) const;
  QString attribute(const QString& name, const QString& fallback = QString()) const;
  QString attributeNS(const QString& nsUri, const QString& localName, const QString& fallback = QString()) const;
  void setAttribute(const QString& name, const QString& value);
  void setAttributeNS(const QString& nsUri, const QString& qualifiedName, const QString& value);

  // Tree edits answer the node moved, or a null node when the edit is
  // refused: a null node on either side, a document as the child, or a
  // child that is this node or one of its ancestors. A child that has a
  // parent leaves it first.
  QDomNode appendChild(const QDomNode& child);
  QDomNode insertBefore(const QDomNode& child, const QDomNode& reference);
  QDomNode replaceChild(const QDomNode& fresh, const QDomNode& old);
  QDomNode removeChild(const QDomNode& child);

  // A copy in no tree, of the same document; deep copies the descendants.
  QDomNode cloneNode(bool deep = true) const;
  // The node and its descendants as text, `indent` spaces a level.
  QString toString(int indent = 1) const;

  bool operator==(const QDomNode& other) const { return node == other.node; }
  bool operator!=(const QDomNode& other) const { return node != other.node; }

 protected:
  friend class QDomDocument;
  QDomNode(std::shared_ptr<DomNode> n, std::shared_ptr<DomNode> d) : node(std::move(n)), document(std::move(d)) {}

  std::shared_ptr<DomNode> node;
  // The document the node belongs to, kept alive by every handle.
  std::shared_ptr<DomNode> document;
};

class QDomDocument : public QDomNode {
 public:
  // An empty document (not a null node).
  QDomDocument();

  // Replaces the contents with the parsed text; false (and an empty
  // document) when it is not well-formed.
  bool setContent(const QString& text);
  QDomNode documentElement() const;
  QDomNode createElement(const QString& tag);
  QDomNode createElementNS(const QString& nsUri, const QString& qualifiedName);
  QDomNode createTextNode(const QString& text);
};

}  // namespace qtxml
