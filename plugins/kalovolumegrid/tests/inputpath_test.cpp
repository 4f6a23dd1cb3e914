// The input path: tokens, the dialog's filters, a picked file as its
// sequence, and the playback parameters by mode.
#include "inputpath.h"

#include <string>

#include "component.h"
#include "gtest/gtest.h"
#include "kalotest/tempfolder.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "volumegridobject.h"

namespace KaloVolumeGridPlugin {
namespace {

TEST(GridInputPath, TokensExpandFromTheSceneAndTheNode) {
  // Each row is the input, the scene's path and the expected result. An empty scene path falls
  // back to the folder /scenes/ and the name Untitled. $(scene) keeps its extension, so using it
  // twice gives b.maxb.max. Backslashes become slashes where the scene's folder is put in front,
  // but an absolute path without tokens keeps its own. An unknown token stays as typed, and
  // $(same_as_output) is not taken for a relative path.
  const struct {
    const char* input;
    const char* scene;
    const char* expanded;
  } cases[] = {
      {"$(implicit)", "/shots/a.max", "/shots/a.max_Torvin2_frames/ND12_Grid001_####.zfc"},
      {"  $(scene_dir)", "C:\\shots\\a.max", "C:/shots/a.max_Torvin2_frames/ND12_Grid001_####.zfc"},
      {"$(implicit)", "", "/scenes/Untitled_Torvin2_frames/ND12_Grid001_####.zfc"},
      {"$(dir)/x_$(nodename)_$(handle)_%04d.vdb", "/s/b.max", "/s/x_Grid001_12_%04d.vdb"},
      {"/c/$(scene)$(scene).zfc", "/s/b.max", "/c/b.maxb.max.zfc"},
      {"", "/s/b.max", ""},
      {"/c/$(unknown)_####.zfc", "/s/b.max", "/c/$(unknown)_####.zfc"},
      // A relative path is of the scene's folder, never the working one.
      {"caches/ball_####.zfc", "/s/b.max", "/s/caches/ball_####.zfc"},
      {"./caches\\ball_####.zfc", "C:\\shots\\a.max", "C:/shots/caches/ball_####.zfc"},
      {"ball_####.zfc", "", "/scenes/ball_####.zfc"},
      {"$(same_as_output)", "/s/b.max", "$(same_as_output)"},
      {"C:\\caches\\ball_####.zfc", "/s/b.max", "C:\\caches\\ball_####.zfc"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(expandInputPathText(c.input, c.scene, "/scenes/", 12, "Grid001"), c.expanded) << c.input;
}

TEST(GridInputPath, ANodesInputNeedsItsComponentAndTheInputFlag) {
  auto* g = new KaloVolumeGrid(true);
  auto* node = new INode();
  node->SetObjectRef(g);
  node->SetName(u"Grid001");
  GetCOREInterface()->GetRootNode()->AttachChild(node, FALSE);
  g->component->renderBlock->SetValue(paramIdByName(g->component->renderBlock, u"rendinput"), 0,
                                      MSTR(u"$(dir)/ND$(handle)_$(nodename).zfc"));
  // The handle is given out at run time, so the expected path is put together from the node's own
  // handle. The folder /s comes from the scene path; the fallback /x is not used.
  const std::string want = "/s/ND" + std::to_string(node->GetHandle()) + "_Grid001.zfc";
  EXPECT_EQ(expandInputPath(node, true, false, "/s/a.max", "/x"), want);
  // Turning either flag around, or passing no node, gives an empty string. The node still has its
  // path set, so the emptiness comes from the arguments alone.
  EXPECT_EQ(expandInputPath(node, false, false, "/s/a.max", "/x"), "");
  EXPECT_EQ(expandInputPath(node, true, true, "/s/a.max", "/x"), "");
  EXPECT_EQ(expandInputPath(nullptr, true, false, "/s/a.max", "/x"), "");
  node->Delete(0, 0);
}

TEST(GridInputPath, TheFiltersOfferOnlyLoadedLibraries) {
  using F = std::vector<std::pair<std::string, std::string>>;
  const std::pair<std::string, std::string> all{"All supported (*.zfc, *.f3d, *.vdb)", "*.zfc;*.f3d;*.vdb"},
      zfc{"Torvin FD (*.zfc)", "*.zfc"}, f3d{"Field3D (*.f3d)", "*.f3d"}, vdb{"OpenVDB (*.vdb)", "*.vdb"};
  // The number is a set of bits, 1 for zfc, 2 for f3d and 4 for vdb, and the two flags say whether
  // Field3D and OpenVDB are loaded. So 5 gives zfc and vdb, and the combined entry appears only
  // when all three formats are offered.
  EXPECT_EQ(cacheFileFilters(7, true, true), (F{all, zfc, f3d, vdb}));
  EXPECT_EQ(cacheFileFilters(7, false, true), (F{zfc, vdb})) << "no Field3D: no All supported";
  EXPECT_EQ(cacheFileFilters(7, true, false), (F{zfc, f3d}));
  EXPECT_EQ(cacheFileFilters(1, true, true), (F{zfc}));
  EXPECT_EQ(cacheFileFilters(5, true, true), (F{zfc, vdb}));
}

TEST(GridInputPath, APickedFileBecomesItsSequenceOnlyWithOtherStrictFrames) {
  KaloTest::TempFolder dir;
  // Writes smoke_0040.zfc to smoke_0045.zfc, so the picked frame 42 has neighbours with the same
  // number of digits.
  for (int f = 40; f <= 45; f++) dir.write("seq/smoke_00" + std::to_string(f) + ".zfc");
  dir.write("one/smoke_0042.zfc");
  dir.write("loose/x_0001.zfc");
  dir.write("loose/x_1.zfc");
  // The four digits turn into four marks because other frames exist. A single file keeps its name,
  // since a pattern would stand for nothing more than that file.
  EXPECT_EQ(pickedInputPath(dir.file("seq/smoke_0042.zfc")), dir.file("seq/smoke_####.zfc"));
  EXPECT_EQ(pickedInputPath(dir.file("one/smoke_0042.zfc")), dir.file("one/smoke_0042.zfc"));
  EXPECT_EQ(pickedInputPath(dir.file("loose/x_0001.zfc")), dir.file("loose/x_0001.zfc"))
      << "x_1.zfc is not a frame of x_####.zfc";
  // This file was never written. A path that does not exist comes back unchanged, not as an error
  // or an empty string.
  EXPECT_EQ(pickedInputPath(dir.file("loose/none_0001.zfc")), dir.file("loose/none_0001.zfc"));
}

TEST(GridInputPath, PlaybackParametersByMode) {
  const struct {
    // Only mode 1 switches the timing off, and it is the only one to enable t2f. Mode 2 adds the
    // loop to the timing, and modes 0 and 3 enable the same controls.
    int mode;
    bool timing, t2f, loop;
  } cases[] = {{0, true, false, false}, {1, false, true, false}, {2, true, false, true}, {3, true, false, false}};
  for (const auto& c : cases) {
    const PlaybackEnabled e = playbackEnabled(c.mode);
    EXPECT_EQ(e.timing, c.timing) << c.mode;
    EXPECT_EQ(e.t2f, c.t2f) << c.mode;
    EXPECT_EQ(e.loopjnt, c.loop) << c.mode;
  }
}

}  // namespace
}  // namespace KaloVolumeGridPlugin
