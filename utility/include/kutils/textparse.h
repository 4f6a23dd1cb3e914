#pragma once
// Cutting, searching, rewriting and converting 8-bit texts. Texts are C
// strings of bytes; character sets are compared byte by byte. Functions that
// change a text in place work on the caller's buffer and return counts; the
// others return a CharString.
//
// White space is what isspace reports for bytes below 0x80 (space, tab, line
// feed, vertical tab, form feed, carriage return); a byte of 0x80 or above
// is never white space and never a digit.
#include <cstdint>

#include "kutils/charstring.h"
#include "kutils/table.h"

namespace KUtils {

struct SizedString {
  CharString text;
  int length = 0;
};

struct StringPair {
  StringPair() = default;
  // Shares the two strings' buffers.
  StringPair(const CharString& a, const CharString& b) : first(a), second(b) {}
  CharString first;
  CharString second;
};

// Sets the text's length to n characters: n below 1 makes the null string;
// a longer text is filled with fill (unless fill is 0) and a shorter one is
// cut. The string gets a buffer of its own. Throws std::bad_alloc when the
// buffer cannot be had.
void setLength(CharString& text, int n, char fill);

// n spaces; the null string for n below 1.
CharString blankString(int n);

// Pieces between separators; adjacent separators give empty pieces and a
// trailing separator one more. A null or empty text returns 0 and leaves
// the table as it was; otherwise the table is emptied first.
int splitString(const char* text, char separator, Table<CharString>& pieces);
int splitSized(const char* text, char separator, Table<SizedString>& pieces);
// Pieces between any characters of delimiters, empty pieces skipped.
int splitAny(const char* text, const char* delimiters, Table<CharString>& pieces);
// Text before and after the first occurrence of c.
StringPair splitAtFirst(const char* text, char c);

// The text after the first start character up to the last end character
// (from the beginning when start does not occur, to the end when end does
// not), cut to size - 1 characters. 1 when written; 0 (nothing written)
// when the end lies before the start or an argument is missing.
int extractBetween(const char* text, char start, char end, char* buffer, int size);
CharString extractBetween(const char* text, char start, char end);
// The text after the first startPattern (the beginning when null) up to the
// next endPattern (the end when null); the null string when a pattern is
// not found.
CharString textBetween(const char* text, const char* startPattern, const char* endPattern);

// Replaces every occurrence of each pair's first text by its second in one
// pass. Occurrences of one search text do not overlap; matches of different
// pairs may, and then each emits its replacement and no text between them
// is copied.
CharString replaceAll(const char* text, const Table<StringPair>& pairs);
// A copy with escape put before every occurrence of c.
CharString escapeChar(const char* text, char c, char escape);
// Drops the escape character before members of set (a doubled escape
// becomes one when escape is in the set); returns the number of escapes
// removed, -1 for a null buffer or set.
int unescapeChars(char* buffer, char escape, const char* set);
// Removes the first maximum occurrences of c (all for a negative maximum);
// returns the number removed, -1 for a null buffer.
int removeChar(char* buffer, char c, int maximum);
// Removes leading and trailing white space; returns the number removed.
int trimWhitespace(char* buffer);
// Collapses runs: with c not 0, the members of set that follow a kept c are
// dropped; with c 0, a character repeated directly is kept once and the
// repeats and members of set that follow it are dropped. direction 0 walks
// forwards, 1 backwards (so members before a c are dropped). A null set is
// the set of c alone. Returns the number removed, -1 for a null or empty
// buffer.
int collapseRepeats(char* buffer, char c, const char* set, int direction);

// True when c is among the first n characters of set, or is 0.
bool isOneOf(char c, const char* set, int n);
// mode 0: a and b share a character; 1: every character of b is in a;
// 2: they share none. An empty or null text makes only mode 2 true.
bool compareCharSets(const char* a, const char* b, int mode);
// Length (1 to 4) of the UTF-8 sequence that starts the text; 0 when it is
// empty or not a valid start of a sequence.
int utf8CharLength(const char* text);

// Strict number parsers: the whole text must be the number, with no white
// space around it and no overflow. The value is written only on success
// (the float parsers may write it also when they fail).
bool parseUInt(std::uint32_t* out, const char* text, int base);
bool parseInt(std::int32_t* out, const char* text);
bool parseFloat(float* out, const char* text);
// As parseFloat, with the number ending exactly at n characters or at the
// end of a shorter text.
bool parseFloatN(float* out, const char* text, int n);

}  // namespace KUtils
