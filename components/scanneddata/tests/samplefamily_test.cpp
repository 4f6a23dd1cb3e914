#include <gtest/gtest.h>

#include <cmath>

#include "kutils/sampletables.h"
#include "scanned/samplefamily.h"

using namespace MatScanned;

TEST(ScanSampleFamily, ValuesMatchTheUtilityTables) {
  KUtils::initSampleTables();
  std::uint32_t n2 = 0, n3 = 0, s2 = 0, s3 = 0;
  EXPECT_NE(base2Table(&n2), nullptr);
  EXPECT_NE(base3Table(&n3), nullptr);
  base2SmallTable(&s2);
  base3SmallTable(&s3);
  EXPECT_EQ(n2, 65536u);
  EXPECT_EQ(n3, 59049u);
  EXPECT_EQ(s2, 256u);
  EXPECT_EQ(s3, 243u);
  for (std::uint32_t a : {0u, 3u})
    for (std::uint32_t b : {0u, 77u, 0x12345678u})
      for (std::uint32_t c = 0; c < 40; c++)
        for (std::uint32_t d = 0; d < 6; d++) {
          const float v = scrambledSampleValueF(a, b, c, d);
          // The single-precision form of the utility's value, and for even
          // dimensions the one-dimensional value at sample c + d / 2.
          EXPECT_EQ(v, float(KUtils::scrambledSampleValue(int(a), b, c, d))) << a << " " << b << " " << c << " " << d;
          if (d % 2 == 0) {
            EXPECT_EQ(v, sampleValue1D(a, b, c + d / 2));
          }
          EXPECT_GE(v, 0.0f);
          EXPECT_LE(v, 1.0f);
        }
}

TEST(ScanSampleFamily, HashCoordinates) {
  EXPECT_EQ(hashCoordinates(0, 0), 0);
  EXPECT_EQ(hashCoordinates(0.0, 0.0), 0);
  // Points whose rotated coordinate differs by a whole number hash alike.
  const double step = 1.0 / 0.9205048534524404;
  for (double x : {0.13, 2.7, -5.3}) EXPECT_EQ(hashCoordinates(x, 0.4), hashCoordinates(x + 3 * step, 0.4)) << x;
  // Within 24 bits, and spread.
  int distinct = 0, last = -1;
  for (int i = 1; i < 200; i++) {
    const int h = hashCoordinates(i, 2 * i);
    EXPECT_GE(h, 0);
    EXPECT_LE(h, 0xFFFFFF);
    if (h != last) distinct++;
    last = h;
  }
  EXPECT_GT(distinct, 190);
}
