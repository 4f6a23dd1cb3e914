/*
 * Hands out XML tokens one by one from a queue that the tokenizer fills. Text comes in through
 * addData, or readNext pulls blocks from the device through fill while the queue is empty. Two
 * flags tell the ends apart: premature is cleared by the next addData, failed stays set.
 */
#include "qtxml/qxmlstream.h"

#include <sys/stat.h>

#include "kutils/textencoding.h"
#include "tokenizer.h"

namespace qtxml {

QFile::~QFile() { close(); }

bool QFile::exists() const {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool QFile::open() {
  close();
  struct stat st {};
  // Checked before opening, since opening a FIFO for reading can block until a writer comes.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  file = KUtils::fopenUtf8(path.c_str(), "rb");
  return file != nullptr;
}

std::size_t QFile::read(char* buffer, std::size_t size) { return file ? std::fread(buffer, 1, size, file) : 0; }

void QFile::close() {
  if (file) std::fclose(file);
  file = nullptr;
}

QXmlStreamReader::QXmlStreamReader() : tokenizer(new XmlTokenizer()) {}

QXmlStreamReader::~QXmlStreamReader() = default;

void QXmlStreamReader::setDevice(QFile* file) {
  device = file;
  deviceDone = false;
}

void QXmlStreamReader::addData(const QString& text) {
  const std::string bytes = toUtf8(text);
  if (!tokenizer->feed(bytes.data(), bytes.size(), false)) failed = true;
  premature = false;
}

// True means the tokenizer was fed, not that a token came: a block may end inside a tag, so
// readNext calls again until one is queued.
bool QXmlStreamReader::fill() {
  if (!device || deviceDone) return false;
  char block[1 << 16];
  const std::size_t n = device->read(block, sizeof block);
  if (n == 0) {
    deviceDone = true;
    if (!tokenizer->feed(block, 0, true) && tokenizer->tokens().empty()) failed = true;
    return true;
  }
  if (!tokenizer->feed(block, n, false)) failed = true;
  return true;
}

QXmlStreamReader::TokenType QXmlStreamReader::readNext() {
  if (current.type == EndDocument || (failed && tokenizer->tokens().empty())) {
    current = Token();
    current.type = Invalid;
    failed = true;
    return current.type;
  }
  auto& queue = tokenizer->tokens();
  while (queue.empty() && !tokenizer->failed() && fill()) {
  }
  if (queue.empty()) {
    current = Token();
    current.type = Invalid;
    // A device's end is final and counts as a failure; with added text alone the document may
    // still go on, so the end is only premature.
    if (tokenizer->failed() || deviceDone)
      failed = true;
    else
      premature = true;
    return current.type;
  }
  current = std::move(queue.front());
  queue.pop_front();
  return current.type;
}

bool QXmlStreamReader::atEnd() const {
  // Failure alone is not the end: while current is a real token, those queued before the error can
  // still be read.
  return premature || current.type == EndDocument || (failed && current.type == Invalid);
}

QString QXmlStreamReader::qualifiedName() const {
  return current.type == StartElement || current.type == EndElement ? current.name : QString();
}

QString QXmlStreamReader::text() const {
  switch (current.type) {
    case Characters:
    case Comment:
    case DTD:
    case EntityReference:
    case ProcessingInstruction: return current.text;
    default: return QString();
  }
}

// Comments and instructions are skipped, so text x, a comment and text y give xy. If the input
// breaks off or fails, the text gathered so far is returned.
QString QXmlStreamReader::readElementText() {
  if (current.type != StartElement) return QString();
  QString out;
  for (;;) {
    switch (readNext()) {
      case Characters:
      case EntityReference: out += current.text; break;
      case Comment:
      case ProcessingInstruction: break;
      case EndElement: return out;
      case StartElement:
        // An element inside: the reading stops there with an error.
        failed = true;
        current = Token();
        current.type = Invalid;
        return out;
      default: return out;
    }
  }
}

}  // namespace qtxml
