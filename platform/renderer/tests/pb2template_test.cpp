// Rollouts generated from parameter blocks: the template parses back with
// the parameters' ids in block order and labels at id + 4000; descriptors
// are prepared once and duplicate control ids are reported.
#include <gtest/gtest.h>

#include <string>

#include "krender/log.h"
#include "krender/pb2template.h"
#include "max/params/iparamb2.h"
#include "win32/dlgtemplate.h"

namespace KUtils {

namespace {

win32::DialogTemplate parse(DLGTEMPLATE* t) {
  win32::DialogTemplate out;
  std::string err;
  EXPECT_TRUE(win32::ParseDialogTemplate(reinterpret_cast<const BYTE*>(t), win32::DialogTemplateSize(t), out, err))
      << err;
  return out;
}

const win32::DialogItem* itemWithId(const win32::DialogTemplate& t, DWORD id) {
  for (const auto& i : t.items)
    if (i.id == id) return &i;
  return nullptr;
}

}  // namespace

TEST(Pb2Template, RowsFollowTheBlockWithItsIdsAndLabels) {
  ParamBlockDesc2 desc(0, u"test parameters", 0, nullptr, P_AUTO_CONSTRUCT | P_AUTO_UI, 0, [](ParamBlockDesc2& d) {
    d.param<TYPE_MTL>(0, u"base_mtl", 0, 0).ui(TYPE_MTLBUTTON, {100});
    d.param<TYPE_FLOAT>(1, u"amount", P_ANIMATABLE, 0).def(30.0).ui(TYPE_SPINNER, {102, 103});
    d.param<TYPE_BOOL>(2, u"enabled", 0, 0).def(1).ui(TYPE_SINGLECHEKBOX, {104});
    d.param<TYPE_RGBA>(3, u"tint", 0, 0).ui(TYPE_COLORSWATCH, {105});
    d.param<TYPE_FLOAT>(4, u"hidden", 0, 0);  // no control: no row
  });
  ASSERT_EQ(initPBlockDesc(&desc), 1);
  EXPECT_EQ(initPBlockDesc(&desc), 1);  // once per descriptor
  Pb2ButtonControl button(u"Export", 9004);
  Pb2StatusControl status(u"ready", 106);
  Pb2ExtraControl* extra[] = {&button, &status};
  DLGTEMPLATE* tmpl =
      Pb2TemplateGenerator::GenerateTemplateFromDesc(&desc, 0, u"KaloBumpMtl Parameters", 217, extra, 2);
  ASSERT_NE(tmpl, nullptr);
  win32::DialogTemplate t = parse(tmpl);
  EXPECT_EQ(t.cx, 217);
  EXPECT_EQ(t.title, u"KaloBumpMtl Parameters");
  EXPECT_EQ(t.style, 0x50000044u);
  // The controls in block order, each row below the one before.
  const DWORD order[] = {100, 102, 103, 104, 105};
  short lastY = -1;
  for (DWORD id : order) {
    const win32::DialogItem* it = itemWithId(t, id);
    ASSERT_NE(it, nullptr) << id;
    EXPECT_GE(it->y, lastY) << id;
    lastY = it->y;
    EXPECT_LE(it->x + it->cx, 217);
  }
  // Labels: the row's first control id + 4000, the internal name without a
  // display name. A check box carries its own text.
  const struct {
    DWORD id;
    const char16_t* text;
  } labels[] = {{4100, u"base_mtl"}, {4102, u"amount"}, {4105, u"tint"}};
  for (const auto& l : labels) {
    const win32::DialogItem* it = itemWithId(t, l.id);
    ASSERT_NE(it, nullptr) << l.id;
    EXPECT_EQ(it->title, l.text);
  }
  EXPECT_EQ(itemWithId(t, 104)->title, u"enabled");
  EXPECT_EQ(itemWithId(t, 4104), nullptr);
  // Extra controls below the rows.
  ASSERT_NE(itemWithId(t, 9004), nullptr);
  EXPECT_EQ(itemWithId(t, 9004)->title, u"Export");
  EXPECT_GT(itemWithId(t, 9004)->y, lastY);
  EXPECT_GT(itemWithId(t, 106)->y, itemWithId(t, 9004)->y);
  Pb2TemplateGenerator::ReleaseDlgTemplate(tmpl);
  EXPECT_EQ(Pb2TemplateGenerator::GenerateTemplate(nullptr, u"x", 217), nullptr);
}

TEST(Pb2Template, DuplicateControlIdsAreReported) {
  KaloLog log;
  log.setEchoLevel(-1);
  setKaloProgressCallback(&log);
  ParamBlockDesc2 desc(0, u"clashing", 0, nullptr, P_AUTO_CONSTRUCT | P_AUTO_UI, 0, [](ParamBlockDesc2& d) {
    d.param<TYPE_FLOAT>(0, u"a", 0, 0).ui(TYPE_SPINNER, {200, 201});
    d.param<TYPE_FLOAT>(1, u"b", 0, 0).ui(TYPE_SPINNER, {201, 202});
  });
  EXPECT_EQ(initPBlockDesc(&desc), 0);
  EXPECT_EQ(initPBlockDesc(&desc), 0);
  EXPECT_EQ(initPBlockDesc(nullptr), 0);
  setKaloProgressCallback(nullptr);
  EXPECT_TRUE(log.contains("control id 201"));
  EXPECT_EQ(log.countAtOrBelow(levelWarning), 1);  // reported once
}

}  // namespace KUtils
