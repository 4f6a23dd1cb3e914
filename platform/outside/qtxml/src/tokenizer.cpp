#include "tokenizer.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cstring>
#include <limits>

#include "kutils/textencoding.h"

namespace qtxml {

QString fromUtf8(const char* text, std::size_t size) {
  if (!text || size == 0) return QString();
  const std::string s(text, size);
  const int n = KUtils::utf8ToUtf16(s.c_str(), nullptr, 0);
  QString out(static_cast<std::size_t>(n) + 1, u'\0');
  KUtils::utf8ToUtf16(s.c_str(), out.data(), n + 1);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string toUtf8(const QString& text) {
  if (text.empty()) return std::string();
  const int n = KUtils::utf16ToUtf8(text.c_str(), nullptr, 0);
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  KUtils::utf16ToUtf8(text.c_str(), out.data(), n + 1);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

namespace {

using Token = QXmlStreamReader::Token;

// The parser's user data is the tokenizer, never the parser itself: with
// the parser as its user data libxml2 would look entities up in the
// declarations it keeps, outside ones (files, the network) among them.
XmlTokenizer* self(void* ctx) { return static_cast<XmlTokenizer*>(ctx); }

// Only the five predefined entities exist.
xmlEntityPtr onGetEntity(void*, const xmlChar* name) { return xmlGetPredefinedEntity(name); }
xmlEntityPtr onGetParameterEntity(void*, const xmlChar*) { return nullptr; }
void onEntityDecl(void*, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {}

QString str(const xmlChar* s) {
  return s ? fromUtf8(reinterpret_cast<const char*>(s), std::strlen(reinterpret_cast<const char*>(s))) : QString();
}

QString qualified(const xmlChar* prefix, const xmlChar* local) {
  return prefix ? str(prefix) + u":" + str(local) : str(local);
}

void onStartDocument(void* ctx) {
  Token t;
  t.type = QXmlStreamReader::StartDocument;
  self(ctx)->push(std::move(t));
}

void onStartElement(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar*, int nbNamespaces,
                    const xmlChar** namespaces, int nbAttributes, int, const xmlChar** attributes) {
  Token t;
  t.type = QXmlStreamReader::StartElement;
  t.name = qualified(prefix, local);
  // Without namespace processing a declaration is an attribute like any.
  for (int i = 0; i < nbNamespaces; i++) {
    const xmlChar* p = namespaces[2 * i];
    t.attributes.emplace_back(p ? u"xmlns:" + str(p) : QString(u"xmlns"), str(namespaces[2 * i + 1]));
  }
  for (int i = 0; i < nbAttributes; i++) {
    const xmlChar** a = attributes + 5 * i;
    const char* begin = reinterpret_cast<const char*>(a[3]);
    const char* end = reinterpret_cast<const char*>(a[4]);
    t.attributes.emplace_back(qualified(a[1], a[0]), fromUtf8(begin, static_cast<std::size_t>(end - begin)));
  }
  self(ctx)->startElement(std::move(t));
}

void onEndElement(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar*) {
  Token t;
  t.type = QXmlStreamReader::EndElement;
  t.name = qualified(prefix, local);
  self(ctx)->endElement(std::move(t));
}

void onCharacters(void* ctx, const xmlChar* text, int size) {
  self(ctx)->characters(reinterpret_cast<const char*>(text), size);
}

void onComment(void* ctx, const xmlChar* text) {
  XmlTokenizer* t = self(ctx);
  t->flushText();
  Token k;
  k.type = QXmlStreamReader::Comment;
  k.text = str(text);
  t->push(std::move(k));
}

void onInstruction(void* ctx, const xmlChar* target, const xmlChar* data) {
  XmlTokenizer* t = self(ctx);
  t->flushText();
  Token k;
  k.type = QXmlStreamReader::ProcessingInstruction;
  k.name = str(target);
  k.text = str(data);
  t->push(std::move(k));
}

// Errors are read from the parser's state after each piece; nothing is
// printed.
void onError(void*, xmlError*) {}

xmlSAXHandler makeHandler() {
  xmlSAXHandler h;
  std::memset(&h, 0, sizeof h);
  h.initialized = XML_SAX2_MAGIC;
  h.startDocument = onStartDocument;
  h.startElementNs = onStartElement;
  h.endElementNs = onEndElement;
  h.characters = onCharacters;
  h.cdataBlock = onCharacters;
  h.comment = onComment;
  h.processingInstruction = onInstruction;
  h.serror = onError;
  h.getEntity = onGetEntity;
  h.getParameterEntity = onGetParameterEntity;
  h.entityDecl = onEntityDecl;
  return h;
}

}  // namespace

XmlTokenizer::XmlTokenizer() {
  static xmlSAXHandler handler = makeHandler();
  xmlParserCtxtPtr ctx = xmlCreatePushParserCtxt(&handler, this, nullptr, 0, nullptr);
  if (!ctx) {
    broken = true;
    return;
  }
  // The bytes fed are UTF-8 whatever the declaration says, as the
  // toolkit's strings are already decoded.
  // Entities are replaced in texts and attributes; with no declaration
  // handlers only the predefined ones and character references exist.
  xmlCtxtUseOptions(ctx,
                    XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC);
  context = ctx;
}

XmlTokenizer::~XmlTokenizer() {
  auto* ctx = static_cast<xmlParserCtxtPtr>(context);
  if (!ctx) return;
  // The document libxml2 makes itself to hold a DTD's declarations is the
  // caller's to free.
  if (ctx->myDoc) xmlFreeDoc(ctx->myDoc);
  ctx->myDoc = nullptr;
  xmlFreeParserCtxt(ctx);
}

bool XmlTokenizer::feed(const char* data, std::size_t size, bool last) {
  if (broken || !context) return false;
  auto* ctx = static_cast<xmlParserCtxtPtr>(context);
  constexpr std::size_t kChunk = 1 << 20;
  do {
    const std::size_t n = size < kChunk ? size : kChunk;
    const bool end = last && n == size;
    if (xmlParseChunk(ctx, data, static_cast<int>(n), end ? 1 : 0) != 0 || !ctx->wellFormed) broken = true;
    data += n;
    size -= n;
  } while (size > 0 && !broken);
  if (last && !finished) broken = true;
  return !broken;
}

void XmlTokenizer::push(Token token) {
  if (!finished) out.push_back(std::move(token));
}

void XmlTokenizer::characters(const char* data, int size) {
  if (finished || size <= 0) return;
  text.append(data, static_cast<std::size_t>(size));
  haveText = true;
}

void XmlTokenizer::flushText() {
  if (!haveText) return;
  Token t;
  t.type = QXmlStreamReader::Characters;
  t.text = fromUtf8(text.data(), text.size());
  text.clear();
  haveText = false;
  push(std::move(t));
}

void XmlTokenizer::startElement(Token token) {
  flushText();
  depth++;
  push(std::move(token));
}

void XmlTokenizer::endElement(Token token) {
  flushText();
  push(std::move(token));
  if (--depth == 0 && !finished) {
    Token t;
    t.type = QXmlStreamReader::EndDocument;
    push(std::move(t));
    finished = true;
  }
}

}  // namespace qtxml
