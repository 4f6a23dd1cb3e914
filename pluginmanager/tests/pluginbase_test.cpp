/*
 * Checks that a plain PluginBase returns null for interface 1.
 */
#include "kplugin/pluginbase.h"

#include <gtest/gtest.h>

namespace {
TEST(PluginBase, EmptyObjectAnswersNothing) {
  PluginBase obj;
  EXPECT_EQ(obj.getInterface(1), nullptr);
}
}  // namespace
