#pragma once
// The toolkit's pull reader of XML: tokens one at a time from text added
// piece by piece or from a file read in blocks as the reader needs them.
// A stream that ends inside the document leaves the reader at an Invalid
// token marked premature; more data lets it go on. Any other error ends
// the reading.
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qtxml {

using QString = std::u16string;

// A file the reader reads from. Only regular files open; a FIFO or a device
// is refused, so a reader never waits on one.
class QFile {
 public:
  explicit QFile(std::string pathUtf8) : path(std::move(pathUtf8)) {}
  ~QFile();
  QFile(const QFile&) = delete;
  QFile& operator=(const QFile&) = delete;

  bool exists() const;
  bool open();
  bool isOpen() const { return file != nullptr; }
  // Up to `size` bytes; 0 at the end or on an error.
  std::size_t read(char* buffer, std::size_t size);
  void close();

 private:
  std::string path;
  FILE* file = nullptr;
};

class XmlTokenizer;

class QXmlStreamReader {
 public:
  enum TokenType {
    NoToken = 0,
    Invalid = 1,
    StartDocument = 2,
    EndDocument = 3,
    StartElement = 4,
    EndElement = 5,
    Characters = 6,
    Comment = 7,
    DTD = 8,
    EntityReference = 9,
    ProcessingInstruction = 10
  };

  QXmlStreamReader();
  ~QXmlStreamReader();
  QXmlStreamReader(const QXmlStreamReader&) = delete;
  QXmlStreamReader& operator=(const QXmlStreamReader&) = delete;

  // The reader reads from the open file from now on (not owned).
  void setDevice(QFile* file);
  void addData(const QString& text);

  TokenType readNext();
  TokenType tokenType() const { return current.type; }
  bool atEnd() const;
  bool hasError() const { return failed || premature; }
  bool prematureEnd() const { return premature; }
  QString qualifiedName() const;
  QString text() const;
  // Qualified name and value of each attribute of a start tag.
  const std::vector<std::pair<QString, QString>>& attributes() const { return current.attributes; }
  // On a start tag: the text up to its end tag, where the reader then
  // stands; a child element stops it with an error. Elsewhere empty.
  QString readElementText();

  struct Token {
    TokenType type = NoToken;
    QString name;
    QString text;
    std::vector<std::pair<QString, QString>> attributes;
  };

 private:
  bool fill();

  std::unique_ptr<XmlTokenizer> tokenizer;
  std::deque<Token> pending;
  Token current;
  QFile* device = nullptr;
  bool deviceDone = false;
  bool failed = false;
  bool premature = false;
};

}  // namespace qtxml
