// kalo-test: threads MetaballHostRender
// The metaball through the renderer's host plug-in, as a host renders it:
// every node that shows the object gets an instance the object lists, the
// picture holds the surface, and the render's close frees the instances
// (the object lists none after it), so that the same renderer renders
// again from a clean start.
#include <gtest/gtest.h>

#include <vector>

#include "kalo/camera.h"
#include "krender/renderer.h"
#include "krender/rendererparams.h"
#include "max/params/iparamb2.h"
#include "max/render/renderer.h"
#include "renderfixture.h"
#include "scene_builder.h"

namespace mbrender {
namespace {

using KaloMetaballPlugin::KaloMetaballInstanceMoving;
using KaloMetaballPlugin::KaloMetaballInstanceStatic;
using KUtils::Vector;

int covered(const std::vector<float>& rgba) {
  int n = 0;
  for (std::size_t p = 3; p < rgba.size(); p += 4) n += rgba[p] > 0.5f ? 1 : 0;
  return n;
}

TEST(MetaballHostRender, TheRendersCloseFreesEveryInstanceItMade) {
  struct Row {
    const char* what;
    int motionBlur;
    int nodes;  // nodes that show the one metaball object
  } rows[] = {{"still, one node", 0, 1}, {"still, two nodes", 0, 2}, {"motion blur, two nodes", 1, 2}};
  for (const Row& r : rows) {
    MetaballScene s(1.0f, 0.5f, 0.05f);
    // The particle system's node is the root of what is rendered: the
    // other tests' nodes in the host's scene stay out of it.
    INode* root = sprayNode({{Point3(0, 0, 0)}});
    s.sources(KaloMetaballPlugin::kPositiveParticles, {root});
    std::vector<INode*> shown{s.node};
    for (int i = 1; i < r.nodes; i++) shown.push_back(GetCOREInterface()->CreateObjectNode(s.ball));
    for (INode* n : shown) ASSERT_TRUE(root->AttachChild(n, 0)) << r.what;

    KUtils::KaloHostRenderer renderer;
    renderer.getCore().setNumThreads(2);
    renderer.getSettings().pixelSubdivs = 1;
    renderer.getSettings().giOn = 0;
    renderer.GetParamBlockByID(KUtils::rendererparams::kSettingsBlock)
        ->SetValue(KUtils::rendererparams::kMoblurOn, 0, r.motionBlur);
    KUtils::KaloOrthoCamera cam;
    cam.setFrame(Vector(0, -6, 0), Vector(0, 1, 0), Vector(0, 0, 1));
    cam.fieldWidth = 4.0f;
    renderer.setCamera(&cam);
    // Twice with the same renderer: the second render starts from what the
    // first one's close left.
    for (int pass = 0; pass < 2; pass++) {
      RendParams rp;
      rp.width = rp.height = 16;
      ASSERT_TRUE(renderer.Open(root, nullptr, nullptr, rp, nullptr)) << r.what;
      ASSERT_EQ(s.ball->instances.size(), std::size_t(r.nodes)) << r.what << ": the object lists its instances";
      for (KUtils::KRenderInstance* inst : s.ball->instances) {
        if (r.motionBlur)
          EXPECT_NE(dynamic_cast<KaloMetaballInstanceMoving*>(inst), nullptr) << r.what;
        else
          EXPECT_NE(dynamic_cast<KaloMetaballInstanceStatic*>(inst), nullptr) << r.what;
      }
      FrameRendParams frp;
      ASSERT_TRUE(renderer.Render(0, nullptr, frp, nullptr)) << r.what;
      const std::vector<float> image = KUtils::testing::imageRGBA(renderer.getCore());
      renderer.Close(nullptr);
      EXPECT_GT(covered(image), 4) << r.what << ", pass " << pass;
      EXPECT_TRUE(s.ball->instances.empty()) << r.what << ", pass " << pass << ": the close freed them";
    }
    for (INode* n : shown)
      if (n != s.node) n->Delete(0, 0);
    s.node->Detach(0);
    root->Delete(0, 0);
  }
}

}  // namespace
}  // namespace mbrender
