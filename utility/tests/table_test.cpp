#include "kutils/table.h"

#include <gtest/gtest.h>

#include "kutils/charstring.h"

namespace {

using KUtils::CharString;
using KUtils::Table;

// Capacity after appending one element at a time to an empty table.
TEST(Table, StepGrowthAddsWholeSteps) {
  Table<int, 100> t;
  struct Case {
    int count;
    int capacity;
  };
  const Case cases[] = {{1, 100}, {100, 100}, {101, 200}, {200, 200}, {201, 300}};
  int next = 0;
  for (const Case& c : cases) {
    while (t.count() < c.count) t.append(next++);
    EXPECT_EQ(t.capacity(), c.capacity) << "after " << c.count << " appends";
  }
  for (int i = 0; i < t.count(); i++) ASSERT_EQ(t[i], i);
}
}  // namespace
