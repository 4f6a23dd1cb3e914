#pragma once
// One XML tokenizer for the object model and the pull reader: libxml2's
// push parser, fed UTF-8 in pieces, its events turned into the reader's
// tokens. No entities but the predefined ones, no DTD or network loading,
// libxml2's own depth limit.
#include <cstddef>
#include <deque>
#include <string>

#include "qtxml/qxmlstream.h"

namespace qtxml {

QString fromUtf8(const char* text, std::size_t size);
std::string toUtf8(const QString& text);

class XmlTokenizer {
 public:
  XmlTokenizer();
  ~XmlTokenizer();
  XmlTokenizer(const XmlTokenizer&) = delete;
  XmlTokenizer& operator=(const XmlTokenizer&) = delete;

  // False once the input is not well-formed; `last` ends the input.
  bool feed(const char* data, std::size_t size, bool last);
  std::deque<QXmlStreamReader::Token>& tokens() { return out; }
  // The document element has closed (EndDocument is queued).
  bool ended() const { return finished; }
  bool failed() const { return broken; }

  // Event sinks of the parser.
  void push(QXmlStreamReader::Token token);
  void characters(const char* text, int size);
  void startElement(QXmlStreamReader::Token token);
  void endElement(QXmlStreamReader::Token token);
  void fail() { broken = true; }
  void flushText();

 private:
  void* context = nullptr;
  std::deque<QXmlStreamReader::Token> out;
  std::string text;
  bool haveText = false;
  int depth = 0;
  bool finished = false;
  bool broken = false;
};

}  // namespace qtxml
