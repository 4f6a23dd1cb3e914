// The system report names the worker count, the NUMA nodes and a timed loop.
#include <string>

#include <gtest/gtest.h>

#include "kutils/numa.h"
#include "kutils/systemreport.h"
#include "threadtest_support.h"

TEST(SystemReport, ReportsWorkersNodesAndATimedLoop) {
  kalotest::RecordingProgress progress;
  KUtils::printSystemInfo(&progress);
  std::string all;
  for (const auto& m : progress.takeMessages()) {
    // Each line of the report must arrive at this one level. The texts are joined because the
    // checks below look for phrases and do not depend on how the report is split into messages.
    EXPECT_EQ(m.level, 20000);
    all += m.text + "\n";
  }
  EXPECT_NE(all.find("Worker threads: " + std::to_string(KUtils::getNumProcessors())), std::string::npos) << all;
  EXPECT_NE(all.find("NUMA nodes: "), std::string::npos) << all;
  EXPECT_NE(all.find("Parallel loop: 1048576 indices on "), std::string::npos) << all;
  // The timed loop must have run to its end.
  EXPECT_EQ(all.find("aborted"), std::string::npos);
}
