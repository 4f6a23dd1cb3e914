// What the IES light's tests share: a light on a node under a scene root,
// its profile written to a file, its render light updated at time 0, and
// the host's system unit held at one metre for the test.
#pragma once

#include <memory>
#include <string>

#include "iesfiles.h"
#include "ieslight.h"
#include "kalotest/tempfolder.h"
#include "max/core/interface.h"

namespace KaloIESLight {
namespace testing {

struct MetreUnits {
  float before = GetCOREInterface()->GetMasterScaleMetres();
  explicit MetreUnits(float metres = 1.0f) { GetCOREInterface()->SetMasterScaleMetres(metres); }
  ~MetreUnits() { GetCOREInterface()->SetMasterScaleMetres(before); }
};

struct LightOnNode {
  MetreUnits units;
  KaloTest::TempFolder dir{"ieslight"};
  INode root;
  INode* node = new INode();
  KaloIES* light = new KaloIES();
  std::unique_ptr<KaloIESObjLightDesc> desc;

  LightOnNode() {
    root.SetIsRootNode(TRUE);
    root.AttachChild(node, FALSE);
    node->SetObjectRef(light);
    node->SetName(u"IES001");
  }
  // Writes the profile and points ies_file at it.
  std::string useProfile(const IESFiles::FileDesc& s, const std::string& name = "light.ies") {
    const std::string path = dir.write(name, IESFiles::text(s));
    light->pblock->SetValue(kIesFile, 0, MSTR::FromUTF8(path.c_str()));
    return path;
  }
  void place(const Point3& p) { node->SetNodeTM(0, TransMatrix(p)); }
  KaloIESObjLightDesc& update() {
    desc.reset(static_cast<KaloIESObjLightDesc*>(light->CreateLightDesc(node)));
    RendContext rc;
    desc->Update(0, rc, nullptr, TRUE, TRUE);
    return *desc;
  }
};

}  // namespace testing
}  // namespace KaloIESLight
