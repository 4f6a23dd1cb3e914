/*
 * Exercises the qtxml DOM tree and pull reader through their public calls. The DOM tests parse
 * literals or build trees by hand, then check lookups, edits, clones and written text. The stream
 * tests step a reader with readNext() until atEnd() and compare the tokens, the text or the error
 * state with what is expected. Each test makes its own documents and readers, so no state passes
 * between them.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "kalotest/tempfolder.h"
#include "qtxml/qdom.h"
#include "qtxml/qxmlstream.h"

using namespace qtxml;

namespace {

// A failed parse is recorded but does not stop the test, since EXPECT_TRUE carries on and the
// document is returned either way. Tests that feed in malformed text call setContent themselves.
QDomDocument parse(const char16_t* text) {
  QDomDocument d;
  EXPECT_TRUE(d.setContent(text));
  return d;
}

}  // namespace

TEST(QtXmlDom, ParsesElementsAttributesAndTextDroppingBlankText) {
  QDomDocument d = parse(
      u"<?xml version=\"1.0\"?>\n<R a=\"1\" xmlns:p=\"urn:x\" p:b=\"2\">\n  <M event=\"e\"><Arg>x &amp; y</Arg></M>\n  "
      u"<M/>\n</R>");
  QDomNode r = d.documentElement();
  ASSERT_FALSE(r.isNull());
  EXPECT_EQ(r.nodeName(), u"R");
  EXPECT_EQ(r.attribute(u"a"), u"1");
  // Without namespace processing the prefixed name is the attribute's name.
  EXPECT_EQ(r.attribute(u"p:b"), u"2");
  EXPECT_EQ(r.attribute(u"xmlns:p"), u"urn:x");
  // Lookup goes by the full prefixed name, so the bare local part finds nothing.
  EXPECT_FALSE(r.hasAttribute(u"b"));
  // Blank runs lie before, between and after the two M elements; if kept, they would make five
  // children.
  const auto kids = r.childNodes();
  ASSERT_EQ(kids.size(), 2u);  // the blank texts are gone
  EXPECT_EQ(kids[0].firstChildElement(u"Arg").firstChild().nodeValue(), u"x & y");
  EXPECT_TRUE(kids[0].firstChildElement(u"Arg").firstChild().isText());
  // An element without children answers with a null node, which can still be queried.
  EXPECT_TRUE(kids[1].firstChildElement().isNull());
}

TEST(QtXmlDom, MalformedTextGivesAnEmptyDocument) {
  // No root, an unclosed element, a mismatched end tag, two roots, and an entity that was never
  // declared.
  for (const char16_t* bad : {u"", u"<a>", u"<a></b>", u"<a/><b/>", u"<a>&undefined;</a>"}) {
    QDomDocument d;
    // A good tree goes in first, so the checks below show that a failed load empties the document
    // instead of keeping the earlier content.
    d.setContent(u"<old/>");
    EXPECT_FALSE(d.setContent(bad)) << std::string(bad, bad + std::char_traits<char16_t>::length(bad));
    EXPECT_TRUE(d.documentElement().isNull());
    EXPECT_FALSE(d.hasChildNodes());
  }
}

TEST(QtXmlDom, OutsideEntitiesAreNeverLoaded) {
  QDomDocument d;
  // Entity e points to an outside file, entity i is declared inline. The result of setContent is
  // not checked; what counts is that neither entity's content turns up in the text.
  d.setContent(u"<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\"><!ENTITY i \"inner\">]><a>[&e;&i;]</a>");
  QDomNode a = d.documentElement();
  const QString text = a.firstChild().nodeValue();
  EXPECT_EQ(text.find(u"root"), QString::npos);
  EXPECT_EQ(text.find(u"inner"), QString::npos);
}

TEST(QtXmlDom, HandlesAreSharedAndKeepTheirDocument) {
  QDomNode arg;
  {
    QDomDocument d = parse(u"<a><b><c>t</c></b></a>");
    arg = d.documentElement().firstChildElement();
    // This second handle, found by tag name, writes the attribute that arg reads after the block,
    // so both must refer to one node and not to copies.
    QDomNode again = d.elementsByTagName(u"b")[0];
    again.setAttribute(u"k", u"v");
  }
  // The document is gone as a handle, the node and its subtree are not.
  EXPECT_EQ(arg.attribute(u"k"), u"v");
  EXPECT_EQ(arg.parentNode().nodeName(), u"a");
  EXPECT_EQ(arg.firstChild().firstChild().nodeValue(), u"t");
}

TEST(QtXmlDom, TreeEditsMoveNodesAndRefuseCycles) {
  QDomDocument d = parse(u"<r><a/><b/><c/></r>");
  QDomNode r = d.documentElement();
  QDomNode a = r.firstChildElement(u"a"), b = r.firstChildElement(u"b"), c = r.firstChildElement(u"c");
  // Reads the children anew at each call, so every check sees the order left by the edit before
  // it.
  auto names = [&] {
    std::u16string s;
    for (const QDomNode& n : r.childNodes()) s += n.nodeName();
    return s;
  };
  // The node already has a parent, so appending moves it: abc becomes bca, not abca.
  EXPECT_FALSE(r.appendChild(a).isNull());
  EXPECT_EQ(names(), u"bca");
  EXPECT_FALSE(r.insertBefore(a, b).isNull());
  EXPECT_EQ(names(), u"abc");
  // The new element takes b's place, and b is left detached but usable; it is attached again
  // further down.
  EXPECT_FALSE(r.replaceChild(d.createElement(u"x"), b).isNull());
  EXPECT_EQ(names(), u"axc");
  EXPECT_TRUE(b.parentNode().isNull());
  EXPECT_FALSE(r.removeChild(c).isNull());
  EXPECT_EQ(names(), u"ax");
  EXPECT_TRUE(r.removeChild(c).isNull());  // no longer its child
  // A node into its own subtree, a document as a child, into a text.
  a.appendChild(b);
  // Here r holds a and a holds b, so r is an ancestor of b and the append would close a loop. A
  // refused edit returns a null node.
  EXPECT_TRUE(b.appendChild(r).isNull());
  EXPECT_TRUE(b.appendChild(b).isNull());
  EXPECT_TRUE(r.appendChild(d).isNull());
  QDomNode t = d.createTextNode(u"t");
  EXPECT_TRUE(t.appendChild(d.createElement(u"y")).isNull());
  // The refused edits must leave the tree as it was.
  EXPECT_EQ(names(), u"ax");
  // Moving within: append moves b out of a.
  r.appendChild(b);
  EXPECT_FALSE(a.hasChildNodes());
  EXPECT_EQ(names(), u"axb");
}

TEST(QtXmlDom, CloneIsDeepOrShallowAndDetached) {
  QDomDocument d = parse(u"<r k=\"v\"><a><b/></a></r>");
  QDomNode r = d.documentElement();
  QDomNode deep = r.cloneNode(true), shallow = r.cloneNode(false);
  EXPECT_TRUE(deep.parentNode().isNull());
  EXPECT_EQ(deep.attribute(u"k"), u"v");
  EXPECT_EQ(shallow.attribute(u"k"), u"v");
  EXPECT_FALSE(shallow.hasChildNodes());
  ASSERT_EQ(deep.elementsByTagName(u"b").size(), 1u);
  // Writing to the copy must not show in the source, so the clone has to own its descendants too.
  deep.firstChild().setAttribute(u"z", u"1");
  EXPECT_FALSE(r.firstChild().hasAttribute(u"z"));
}

TEST(QtXmlDom, WritesAndReadsBackTheSameTree) {
  QDomDocument d;
  QDomNode root = d.createElementNS(u"urn:k", u"k:Root");
  d.appendChild(root);
  QDomNode m = d.createElement(u"Message");
  // Each of these characters has to be escaped on writing. A raw newline would come back as a
  // space, because XML normalises white space in attribute values.
  m.setAttribute(u"event", u"a\"<&>\nb");
  root.appendChild(m);
  QDomNode arg = d.createElement(u"Arg");
  arg.appendChild(d.createTextNode(u"1 < 2 & \u00e9"));
  m.appendChild(arg);
  m.appendChild(d.createElement(u"Arg"));
  // Written with the prefixed name but read back by namespace and local name; a different
  // namespace yields an empty string.
  root.setAttributeNS(u"urn:k", u"k:flag", u"on");
  EXPECT_EQ(root.attributeNS(u"urn:k", u"flag"), u"on");
  EXPECT_EQ(root.attributeNS(u"urn:other", u"flag"), u"");
  const QString text = d.toString(1);
  EXPECT_NE(text.find(u"\n <Message"), QString::npos) << "one space a level";
  EXPECT_NE(m.toString(0).find(u"<Message"), QString::npos);
  QDomDocument back = parse(text.c_str());
  QDomNode m2 = back.elementsByTagName(u"Message")[0];
  EXPECT_EQ(m2.attribute(u"event"), u"a\"<&>\nb");
  EXPECT_EQ(m2.firstChildElement(u"Arg").firstChild().nodeValue(), u"1 < 2 & \u00e9");
  EXPECT_EQ(back.elementsByTagName(u"Arg").size(), 2u);
  EXPECT_EQ(back.documentElement().nodeName(), u"k:Root");
}

TEST(QtXmlDom, DeepTreesNeitherRecurseNorOverflow) {
  QDomDocument d;
  QDomNode top = d.createElement(u"n");
  d.appendChild(top);
  QDomNode at = top;
  // Builds a chain of 200001 elements, top included. Searching, cloning, writing or freeing it
  // with one call frame per level could exhaust the stack.
  for (int i = 0; i < 200000; i++) {
    QDomNode next = d.createElement(u"n");
    at.appendChild(next);
    at = next;
  }
  EXPECT_EQ(d.elementsByTagName(u"n").size(), 200001u);
  QDomNode copy = top.cloneNode(true);
  // A nested level writes a start and an end tag, seven characters together, so four per level is
  // a loose lower bound.
  EXPECT_GT(copy.toString(0).size(), 200000u * 4);
}

TEST(QtXmlStream, TokensOfAddedTextInPieces) {
  QXmlStreamReader r;
  EXPECT_EQ(r.tokenType(), QXmlStreamReader::NoToken);
  // The data breaks off in the middle of a word, with the element still open.
  r.addData(u"<a x=\"1\" y=\"2\">hel");
  std::vector<int> kinds;
  QString text;
  while (!r.atEnd()) {
    kinds.push_back(r.readNext());
    if (r.tokenType() == QXmlStreamReader::StartElement) {
      EXPECT_EQ(r.qualifiedName(), u"a");
      ASSERT_EQ(r.attributes().size(), 2u);
      EXPECT_EQ(r.attributes()[1].first, u"y");
      EXPECT_EQ(r.attributes()[1].second, u"2");
    }
  }
  // The stream stopped inside the document: premature, more data resumes.
  EXPECT_EQ(r.tokenType(), QXmlStreamReader::Invalid);
  EXPECT_TRUE(r.prematureEnd());
  r.addData(u"lo<!--c--></a>");
  while (!r.atEnd()) {
    kinds.push_back(r.readNext());
    if (r.tokenType() == QXmlStreamReader::Characters) text += r.text();
    if (r.tokenType() == QXmlStreamReader::Comment) {
      EXPECT_EQ(r.text(), u"c");
    }
  }
  EXPECT_EQ(text, u"hello");
  EXPECT_EQ(r.tokenType(), QXmlStreamReader::EndDocument);
  EXPECT_FALSE(r.hasError());
  // StartDocument, StartElement, Invalid at the break, then Characters, Comment, EndElement,
  // EndDocument. The single 6 comes after the 1: the first half of the word is held back at the
  // break and delivered joined to the second.
  std::vector<int> want{2, 4, 1, 6, 7, 5, 3};
  EXPECT_EQ(kinds, want);
}

TEST(QtXmlStream, ReadElementTextStopsAtItsEndTagOrAChildElement) {
  QXmlStreamReader r;
  r.addData(u"<a><b>one &lt; two<!--x--> three</b><c>x<d/></c></a>");
  r.readNext();  // StartDocument
  r.readNext();  // <a>
  r.readNext();  // <b>
  // The text on both sides of the comment is joined and the entity decoded, and the reader is left
  // on the end tag.
  EXPECT_EQ(r.readElementText(), u"one < two three");
  EXPECT_EQ(r.tokenType(), QXmlStreamReader::EndElement);
  EXPECT_EQ(r.qualifiedName(), u"b");
  EXPECT_EQ(r.readElementText(), u"");  // not on a start tag
  r.readNext();                         // <c>
  // The child element cuts the text short: what came before it is returned, but the reader goes
  // into error and atEnd() holds with input left over.
  EXPECT_EQ(r.readElementText(), u"x");
  EXPECT_TRUE(r.hasError());
  EXPECT_TRUE(r.atEnd());
}

TEST(QtXmlStream, MalformedTextEndsTheReading) {
  QXmlStreamReader r;
  r.addData(u"<a><b></a>");
  // Bounds the loop, so a reader that never reached its end would fail the test instead of hanging
  // it.
  int guard = 0;
  std::vector<int> kinds;
  while (!r.atEnd() && guard++ < 100) kinds.push_back(r.readNext());
  // What came before the fault is read; then the reading ends for good.
  EXPECT_EQ(kinds, (std::vector<int>{2, 4, 4, 1}));
  EXPECT_TRUE(r.hasError());
  EXPECT_FALSE(r.prematureEnd());
  // Even end tags that would have matched do not revive the reader, unlike after a premature end.
  r.addData(u"</b></a>");
  EXPECT_EQ(r.readNext(), QXmlStreamReader::Invalid);
}

TEST(QtXmlStream, ReadsAFileInBlocksAndRefusesDevices) {
  KaloTest::TempFolder tmp;
  const std::string path = tmp.file("big.xml");
  {
    // The inner scope closes the stream, so the whole text is written out before QFile opens it.
    std::ofstream f(path);
    f << "<list>";
    // Comes to about 558 KB. A block edge that damaged an item would show in the count.
    for (int i = 0; i < 20000; i++) f << "<item n=\"" << i << "\">v" << i << "</item>";
    f << "</list>";
  }
  QFile file(path);
  ASSERT_TRUE(file.exists());
  ASSERT_TRUE(file.open());
  QXmlStreamReader r;
  r.setDevice(&file);
  int items = 0;
  QString last;
  while (!r.atEnd()) {
    if (r.readNext() == QXmlStreamReader::StartElement && r.qualifiedName() == u"item") {
      items++;
      last = r.attributes()[0].second;
    }
  }
  EXPECT_EQ(items, 20000);
  EXPECT_EQ(last, u"19999");
  EXPECT_EQ(r.tokenType(), QXmlStreamReader::EndDocument);
  // A truncated file is an error at its end, not a wait for more.
  {
    std::ofstream f(tmp.file("cut.xml"));
    f << "<list><item>";
  }
  QFile cut(tmp.file("cut.xml"));
  ASSERT_TRUE(cut.open());
  QXmlStreamReader rc;
  rc.setDevice(&cut);
  int guard = 0;
  while (!rc.atEnd() && guard++ < 100) rc.readNext();
  EXPECT_TRUE(rc.hasError());
  // The same break in added data counts as premature, but a device has nothing more to give.
  EXPECT_FALSE(rc.prematureEnd());
  // Reading this device would never come to an end, so open() itself has to refuse it.
  EXPECT_FALSE(QFile("/dev/zero").open());
  EXPECT_FALSE(QFile(tmp.file("missing.xml")).exists());
}
