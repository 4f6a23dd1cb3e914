/*
 * Checks how applyHelperParams turns user-facing helper parameters into engine settings, using a
 * table of cases. Each case edits default parameters, names a server count and checks the
 * resulting settings. The checks are non-fatal expectations, so one failing case does not stop
 * those after it.
 */
#include <gtest/gtest.h>

#include "bptcore/settings.h"

using namespace bpt;

TEST(BptSettings, HelperParametersMapOntoTheEngine) {
  // The lambdas capture nothing, which lets them convert to these plain function pointers.
  struct Case {
    const char* what;
    void (*edit)(BPTHelperParams&);
    int servers;
    void (*check)(const BPTSettings&);
  } cases[] = {
      {"defaults", [](BPTHelperParams&) {}, 0,
       [](const BPTSettings& s) {
         EXPECT_EQ(s.algorithm, 1);
         EXPECT_EQ(s.mergeMode, 1);  // item 2, "No direct illum"
         EXPECT_EQ(s.iterationCount, 100);
         // 70560 minutes is 49 days. A time of 0.001 ends up at the same value, while 0.5 is kept.
         EXPECT_EQ(s.renderTimeMinutes, 70560.0f);
         EXPECT_EQ(s.automaticRadius, 1);
         EXPECT_EQ(s.pathFilter, 0);
       }},
      {"iterations 0", [](BPTHelperParams& p) { p.iterationsCount = 0; }, 0,
       [](const BPTSettings& s) { EXPECT_EQ(s.iterationCount, 4194302); }},
      {"iterations above the cap", [](BPTHelperParams& p) { p.iterationsCount = 2147483647; }, 0,
       [](const BPTSettings& s) { EXPECT_EQ(s.iterationCount, 4194302); }},
      {"render time 0", [](BPTHelperParams& p) { p.renderTimeMinutes = 0.001f; }, 0,
       [](const BPTSettings& s) { EXPECT_EQ(s.renderTimeMinutes, 70560.0f); }},
      {"render time kept", [](BPTHelperParams& p) { p.renderTimeMinutes = 0.5f; }, 0,
       [](const BPTSettings& s) { EXPECT_EQ(s.renderTimeMinutes, 0.5f); }},
      {"unidirectional 524287 is light paths only",
       [](BPTHelperParams& p) {
         p.algorithm = 0;
         // With algorithm 0, exactly this count selects engine algorithm 2; one less, in the next
         // case, leaves it at 0.
         p.iterationsCount = 524287;
         p.vertexMerging = 3;
       },
       0,
       [](const BPTSettings& s) {
         EXPECT_EQ(s.algorithm, 2);
         // Item 3 becomes mode 4 here, so merging survives the switch to light paths.
         EXPECT_EQ(s.mergeMode, 4);
       }},
      {"unidirectional otherwise has no merging",
       [](BPTHelperParams& p) {
         p.algorithm = 0;
         p.iterationsCount = 524286;
         p.vertexMerging = 3;
       },
       0,
       [](const BPTSettings& s) {
         EXPECT_EQ(s.algorithm, 0);
         // Item 3 would otherwise give mode 4, so the 0 shows that this algorithm overrides the
         // chosen item.
         EXPECT_EQ(s.mergeMode, 0);
       }},
      {"merge items", [](BPTHelperParams& p) { p.vertexMerging = 1; }, 0,
       [](const BPTSettings& s) { EXPECT_EQ(s.mergeMode, 3); }},
      {"merge item off", [](BPTHelperParams& p) { p.vertexMerging = 0; }, 0,
       [](const BPTSettings& s) { EXPECT_EQ(s.mergeMode, 0); }},
      {"user radius 0 turns merging off",
       [](BPTHelperParams& p) {
         // The radius itself is left at its default, and the requested item 3 is dropped because
         // of it.
         p.userDefinedRadius = 1;
         p.vertexMerging = 3;
       },
       0,
       [](const BPTSettings& s) {
         EXPECT_EQ(s.mergeMode, 0);
         EXPECT_EQ(s.automaticRadius, 0);
       }},
      {"user radius kept",
       [](BPTHelperParams& p) {
         p.userDefinedRadius = 1;
         // Tiny but above zero, so merging stays on: only the radius separates this case from the
         // previous one.
         p.radius = 1e-10f;
         p.vertexMerging = 3;
       },
       0, [](const BPTSettings& s) { EXPECT_EQ(s.mergeMode, 4); }},
      {"update interval without servers", [](BPTHelperParams& p) { p.updateInterval = 5; }, 0,
       [](const BPTSettings& s) { EXPECT_EQ(s.updateInterval, 0); }},
      {"update interval with a server", [](BPTHelperParams& p) { p.updateInterval = 5; }, 1,
       [](const BPTSettings& s) { EXPECT_EQ(s.updateInterval, 5); }},
      {"filter off whatever the path type", [](BPTHelperParams& p) { p.pathType = 1; }, 0,
       [](const BPTSettings& s) { EXPECT_EQ(s.pathFilter, 0); }},
      {"filter merging",
       [](BPTHelperParams& p) {
         // The path type counts only with this switch on. Type 1 then gives filter 2, and the
         // default type gives 1.
         p.showSpecificPathsOnly = 1;
         p.pathType = 1;
       },
       0, [](const BPTSettings& s) { EXPECT_EQ(s.pathFilter, 2); }},
      {"filter connection", [](BPTHelperParams& p) { p.showSpecificPathsOnly = 1; }, 0,
       [](const BPTSettings& s) { EXPECT_EQ(s.pathFilter, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh objects for every case, so no edit or result carries over into the next.
    BPTHelperParams p;
    c.edit(p);
    BPTSettings s;
    applyHelperParams(p, c.servers, s);
    c.check(s);
  }
}
