/*
 * Exercises the error chain: each ErrorCode is a handle on a linked list of entries, newest first,
 * and every entry carries a code, an optional source and a formatted message. Handles share
 * entries through refCount, so the tests check the counts and pointers as well as the text. The
 * chain is printed on one line, either into a caller's buffer or into a returned string, and both
 * must agree. The ImgError tests cover the helpers that build such chains from small integer
 * codes.
 */
#include "kutils/errorcode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using KUtils::ErrorCode;

// The source appears in brackets only when an entry has one, and " | " separates entries. The line
// has 56 characters, which the sizes in the cutting test rely on.
const char kTwoEntryLine[] = "[RIFile::Close] Error closing stream. | cannot open file";

// Newest entry with a source, older one without.
ErrorCode twoEntryChain() {
  ErrorCode e(nullptr, 1, "cannot open file");
  e.addError("RIFile::Close", 7, "Error closing stream.");
  return e;
}

TEST(ErrorCode, EmptyChainIsSuccess) {
  ErrorCode e;
  EXPECT_EQ(e.getCode(), 0);
  EXPECT_EQ(e.getCode(0), 0);
  EXPECT_EQ(e.getCode(3), 0);
  EXPECT_STREQ(e.getCodeText(), "no error");
  EXPECT_STREQ(e.getErrorString().ptr(), "No error");
  char buf[16];
  e.getErrorString(buf, sizeof(buf));
  EXPECT_STREQ(buf, "No error");
  // Size 4 leaves room for three characters and the terminator.
  e.getErrorString(buf, 4);
  EXPECT_STREQ(buf, "No ");
  buf[0] = 'z';
  e.getErrorString(buf, 0);  // nothing written
  EXPECT_EQ(buf[0], 'z');
}

TEST(ErrorCode, TwoEntryChainText) {
  ErrorCode e = twoEntryChain();
  EXPECT_EQ(e.getCode(), 7);
  EXPECT_EQ(e.getCode(1), 1);
  EXPECT_EQ(e.getCode(2), 0);  // depth equal to the number of entries
  // The text follows the newest code, 7, and not the message stored with it.
  EXPECT_STREQ(e.getCodeText(), "error writing file");

  char buf[128];
  e.getErrorString(buf, sizeof(buf));
  EXPECT_STREQ(buf, kTwoEntryLine);
  EXPECT_STREQ(e.getErrorString().ptr(), kTwoEntryLine);
}

// A small buffer holds the first size - 1 characters of the full line; an
// exact fit and one byte short are the edges that matter.
TEST(ErrorCode, ChainTextIsCutToTheBuffer) {
  ErrorCode e = twoEntryChain();
  const std::string full = kTwoEntryLine;
  // The sizes fall around the joints of the line: 16 to 18 near the space after the bracket, 40
  // and 41 at the end of the separator, then 56 (one short) and 57 (exact).
  const int sizes[] = {1, 2, 12, 16, 17, 18, 40, 41, static_cast<int>(full.size()), static_cast<int>(full.size()) + 1};
  for (int size : sizes) {
    char buf[128];
    std::memset(buf, '#', sizeof(buf));
    e.getErrorString(buf, size);
    const std::string expected = full.substr(0, size - 1);
    EXPECT_EQ(std::string(buf), expected) << "size " << size;
    EXPECT_EQ(buf[size], '#') << "wrote past size " << size;
  }
  char buf[12];
  e.getErrorString(buf, sizeof(buf));
  EXPECT_STREQ(buf, "[RIFile::Cl");
}

TEST(ErrorCode, SharingAndRelease) {
  ErrorCode* first = new ErrorCode(nullptr, 2, "read %d", 5);
  ErrorCode copy(*first);
  EXPECT_EQ(copy.getHead(), first->getHead());
  // Both handles point to one entry; copying adds a reference, not an entry.
  EXPECT_EQ(copy.getHead()->refCount, 2);
  delete first;
  EXPECT_EQ(copy.getHead()->refCount, 1);
  EXPECT_STREQ(copy.getHead()->message, "read 5");

  // A new entry in front of a shared chain leaves the other handle's view.
  ErrorCode other(copy);
  // The handle moves to the new entry, whose next pointer takes over its reference, so the old
  // head's count stays at 2. A null format gives an empty message, hence the two spaces in the
  // printed line.
  copy.addError("outer", 3, nullptr);
  EXPECT_EQ(copy.getCode(), 3);
  EXPECT_EQ(other.getCode(), 2);
  EXPECT_EQ(copy.getHead()->next, other.getHead());
  EXPECT_EQ(other.getHead()->refCount, 2);  // the handle and the new entry
  EXPECT_STREQ(copy.getErrorString().ptr(), "[outer]  | read 5");

  // Assigning a chain its own tail keeps it alive.
  copy = other;
  EXPECT_EQ(copy.getCode(), 2);
  EXPECT_EQ(other.getHead()->refCount, 2);
}

TEST(ErrorCode, WrapTakesTheChainOver) {
  ErrorCode inner = twoEntryChain();
  // A plain pointer that adds no reference, so the count of 1 below shows that wrap moved the
  // chain and did not share it.
  const KUtils::ErrorChain* oldHead = inner.getHead();
  ErrorCode outer = ErrorCode::wrap(inner, "loadLib", -1, "cannot load %s", "x.so");
  EXPECT_EQ(inner.getHead(), nullptr);
  EXPECT_EQ(inner.getCode(), 0);
  EXPECT_EQ(outer.getCode(0), -1);
  EXPECT_EQ(outer.getCode(1), 7);
  EXPECT_EQ(outer.getCode(2), 1);
  EXPECT_EQ(outer.getHead()->next, oldHead);
  EXPECT_EQ(oldHead->refCount, 1);
  EXPECT_EQ(std::string(outer.getErrorString().ptr()), std::string("[loadLib] cannot load x.so | ") + kTwoEntryLine);
}

TEST(ErrorCode, LongMessagesAreCut) {
  const std::string longText(2000, 'm');
  ErrorCode e("src", 1, "%s", longText.c_str());
  EXPECT_EQ(std::strlen(e.getHead()->message), 511u);
  // "[src] " adds 6 characters to the 511 kept from the message.
  EXPECT_EQ(e.getErrorString().length(), 6 + 511);
}

TEST(ImgError, TextsAndChains) {
  const char* texts[] = {"no error",
                         "cannot open file",
                         "error reading file",
                         "error in file format",
                         "cannot allocate memory",
                         "format is not supported",
                         "internal error",
                         "error writing file"};
  // The position in the table is the code.
  for (int code = 0; code < 8; code++) EXPECT_STREQ(KUtils::getImgErrorText(code), texts[code]);
  EXPECT_STREQ(KUtils::getImgErrorText(9), "unknown error");
  EXPECT_STREQ(KUtils::getImgErrorText(-1), "unknown error");

  // Code 0 means success and creates no entry, whereas an unknown code does create one.
  ErrorCode none = KUtils::makeImgError(0);
  EXPECT_EQ(none.getHead(), nullptr);
  EXPECT_STREQ(none.getErrorString().ptr(), "No error");

  ErrorCode unknown = KUtils::makeImgError(9);
  ASSERT_NE(unknown.getHead(), nullptr);
  EXPECT_EQ(unknown.getHead()->source, nullptr);
  EXPECT_EQ(unknown.getCode(), 9);
  EXPECT_STREQ(unknown.getErrorString().ptr(), "unknown error");
  EXPECT_STREQ(unknown.getCodeText(), "unknown error");
}

TEST(ImgError, MessageIsNotFormattedTwice) {
  ErrorCode e = KUtils::makeImgErrorMsg("PNG", 3, "100%s done %d%%", "", 5);
  EXPECT_STREQ(e.getHead()->message, "100 done 5%");
  // The argument itself holds format characters; a second formatting pass would look for arguments
  // that were never passed.
  ErrorCode literal = KUtils::makeImgErrorMsg("PNG", 3, "%s", "50%d %s");
  EXPECT_STREQ(literal.getHead()->message, "50%d %s");
  EXPECT_STREQ(literal.getErrorString().ptr(), "[PNG] 50%d %s");
  ErrorCode empty = KUtils::makeImgErrorMsg(nullptr, 2, nullptr);
  EXPECT_STREQ(empty.getHead()->message, "");
  EXPECT_EQ(empty.getCode(), 2);
}

}  // namespace
