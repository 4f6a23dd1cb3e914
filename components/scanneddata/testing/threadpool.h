// Every test program of the measured data runs its jobs on a worker pool,
// as the plug-in does.
#pragma once

#include <gtest/gtest.h>

#include "controls/mtjobs.h"
#include "kutils/threadmanager.h"

namespace ScanTest {

class PoolEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    manager = new KUtils::WinThreadManager();
    setGlobalThreadManager(manager);
  }
  KUtils::WinThreadManager* manager = nullptr;
};

inline const bool poolInstalled = (::testing::AddGlobalTestEnvironment(new PoolEnvironment), true);

}  // namespace ScanTest
