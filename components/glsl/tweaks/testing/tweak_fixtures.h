// What the tweak tests share: a main block of the shader objects' layout
// (shader file 0, quick-shader text 11, switch 12, log 13) and tweak blocks
// of the generated layout (24 slots of nine parameters).
#pragma once

#include "glsltweaks/mtltweaks.h"
#include "max/params/iparamb2.h"

namespace TweakTesting {

inline ParamBlockDesc2& mainDesc() {
  static ParamBlockDesc2 d(0, u"main", 0, nullptr, 0, 0, [](ParamBlockDesc2& b) {
    b.param<TYPE_STRING>(0, u"shader_file", 0, 0).def(u"");
    b.param<TYPE_STRING>(11, u"shader_sourcecode", 0, 0);
    b.param<TYPE_BOOL>(12, u"use_quick_shader", 0, 0).def(0);
    b.param<TYPE_STRING>(13, u"message_log", 0, 0).def(u"");
  });
  return d;
}

inline ParamBlockDesc2& tweakDesc() {
  static ParamBlockDesc2 d(2, u"GLSL tweaks", 0, nullptr, 0, 0, [](ParamBlockDesc2& b) {
    for (int s = 0; s < KaloTweaks::kTweakSlotsPerBlock; s++) {
      b.param<TYPE_BOOL>(500 + 10 * s, u"", 0, 0).def(0);
      b.param<TYPE_INT_TAB>(501 + 10 * s, u"", 0, 0).tabSize(4).def(0);
      b.param<TYPE_INT_TAB>(502 + 10 * s, u"", 0, 0).tabSize(4).def(0);
      b.param<TYPE_FLOAT_TAB>(503 + 10 * s, u"", 0, 0).tabSize(4).def(0.0);
      b.param<TYPE_RGBA>(504 + 10 * s, u"", 0, 0).def(Color(0.0f, 0.0f, 0.0f));
      b.param<TYPE_BITMAP>(505 + 10 * s, u"", 0, 0);
      b.param<TYPE_TEXMAP>(506 + 10 * s, u"", 0, 0).subTexNo(s);
      b.param<TYPE_FRGBA>(507 + 10 * s, u"", 0, 0).def(AColor(0.0f, 0.0f, 0.0f, 1.0f));
      b.param<TYPE_STRING>(508 + 10 * s, u"", 0, 0).def(u"");
    }
  });
  return d;
}

inline KaloTweaks::TweakInfo record(const char* name, int type) {
  KaloTweaks::TweakInfo t;
  t.name = name;
  t.type = type;
  return t;
}

}  // namespace TweakTesting
