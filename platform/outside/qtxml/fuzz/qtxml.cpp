// The toolkit XML on any bytes: a document parses or is empty, what it
// writes parses again, and the pull reader ends on any input fed in
// pieces.
#include <string>

#include "kalofuzz.h"
#include "kutils/textencoding.h"
#include "qtxml/qdom.h"
#include "qtxml/qxmlstream.h"

void kalofuzz::seeds(std::vector<Seed>& out) {
  const char* texts[] = {
      "<Doc><Message event=\"tolmat_saved\"><Arg>/a/b.klmat</Arg><Arg>x</Arg></Message></Doc>",
      "<?xml version=\"1.0\"?><r a=\"1\" xmlns:p=\"urn:p\" p:b=\"&amp;\"><!--c--><?pi d?><x>t<y/></x></r>",
      "<!DOCTYPE a [<!ENTITY e \"v\">]><a>&e;&lt;</a>",
  };
  int i = 0;
  for (const char* t : texts) {
    const std::string s(t);
    out.push_back({"xml_" + std::to_string(i++), std::vector<std::uint8_t>(s.begin(), s.end())});
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  qtxml::QString text(bytes.size() + 1, u'\0');
  // UTF-8 never decodes to more units than it has bytes, so bytes.size() + 1 units hold the text
  // and its terminator; the resize then trims to the count returned. The conversion gets only
  // c_str(), so the input is read up to its first zero byte.
  text.resize(static_cast<std::size_t>(KUtils::utf8ToUtf16(bytes.c_str(), text.data(), static_cast<int>(text.size()))));
  qtxml::QDomDocument d;
  if (d.setContent(text)) {
    const qtxml::QString once = d.toString(1);
    qtxml::QDomDocument again;
    kalofuzz::check(again.setContent(once), "a written document does not parse");
    // Only elements are counted: text beside elements is written on lines of its own, so its
    // whitespace changes in the round trip.
    kalofuzz::check(again.elementsByTagName(u"*").size() == d.elementsByTagName(u"*").size(),
                    "a written document reads back with other elements");
  } else {
    kalofuzz::check(!d.hasChildNodes(), "a refused text left nodes");
  }
  qtxml::QXmlStreamReader r;
  const std::size_t half = text.size() / 2;
  r.addData(text.substr(0, half));
  // Stops at a premature end, which the next addData clears so the second loop can go on. The
  // bound turns an endless reader into a failed check.
  for (int n = 0; n < 1000000 && !r.atEnd(); n++) r.readNext();
  r.addData(text.substr(half));
  for (int n = 0; n < 1000000 && !r.atEnd(); n++) r.readNext();
  kalofuzz::check(r.atEnd(), "the reader did not end");
  return 0;
}
