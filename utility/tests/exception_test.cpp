/*
 * Checks that ExceptionMsg formats its text when constructed, survives being thrown and copied by
 * value, and cuts long text to 1023 characters.
 */
#include "kutils/exception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using KUtils::ExceptionMsg;

TEST(ExceptionMsg, FormatsAndTravelsByValue) {
  try {
    throw ExceptionMsg("[%s] Could not allocate %d bytes", "_SequenceBlock", 64);
  } catch (const ExceptionMsg& e) {
    EXPECT_STREQ(e.getMessage(), "[_SequenceBlock] Could not allocate 64 bytes");
    ExceptionMsg copy(e);
    EXPECT_STREQ(copy.getMessage(), e.getMessage());
    // Equal text at different addresses: the copy has its own storage.
    EXPECT_NE(copy.getMessage(), e.getMessage());
  }
}

TEST(ExceptionMsg, LongMessageIsCutAndTerminated) {
  const std::string longText(3000, 'x');
  ExceptionMsg e("%s", longText.c_str());
  EXPECT_EQ(std::strlen(e.getMessage()), 1023u);
}

}  // namespace
