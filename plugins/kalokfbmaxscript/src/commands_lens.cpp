// kfbControl's bloom and glare commands. They read and change the call's
// one lens-effect record; the call writes it back once when one of them
// answered 2.
#include <cstring>

#include "kfbcontrol.h"

namespace KaloKFBScript {

namespace {

using KUtils::LensEffectsSettings;

const MCHAR* const kBoolean = u"[kfbControl] command #%s: Please enter true|false value as argument.\n";
const MCHAR* const kNumber = u"[kfbControl] command #%s: Please enter <FLOAT NUM> value as argument.\n";
const MCHAR* const kInteger = u"[kfbControl] command #%s: Please enter <INTEGER> value as argument.\n";
const MCHAR* const kPath = u"[kfbControl] command #%s: Please enter <PATH STRING> value as argument.\n";

struct IntField {
  const char* key;
  std::int32_t LensEffectsSettings::*field;
};

constexpr IntField kToggles[] = {
    {"bloom", &LensEffectsSettings::bloomOn},
    {"bloomfill", &LensEffectsSettings::bloomFill},
    {"bloomintensity", &LensEffectsSettings::bloomIntensityOn},
    {"bloomobject", &LensEffectsSettings::bloomObjectOn},
    {"bloommaterial", &LensEffectsSettings::bloomMaterialOn},
    {"glare", &LensEffectsSettings::glareOn},
    {"glarefill", &LensEffectsSettings::glareFill},
    {"glareintensity", &LensEffectsSettings::glareIntensityOn},
    {"glareobject", &LensEffectsSettings::glareObjectOn},
    {"glarematerial", &LensEffectsSettings::glareMaterialOn},
    {"glarediffraction", &LensEffectsSettings::glareDiffraction},
    {"glareuseobstacle", &LensEffectsSettings::glareUseObstacle},
    {"glareblades", &LensEffectsSettings::glareBladesOn},
};

struct FloatField {
  const char* key;
  float LensEffectsSettings::*field;
};

constexpr FloatField kNumbers[] = {
    {"bloomweight", &LensEffectsSettings::bloomWeight},
    {"bloomsize", &LensEffectsSettings::bloomSize},
    {"bloomshape", &LensEffectsSettings::bloomShape},
    {"glareweight", &LensEffectsSettings::glareWeight},
    {"glaresize", &LensEffectsSettings::glareSize},
    {"glarefnumber", &LensEffectsSettings::glareFNumber},
    {"glarebladesrot", &LensEffectsSettings::glareBladesRotation},
};

struct Intensity {
  const char* set;
  const char* get;
  float LensEffectsSettings::*value;
  std::int32_t LensEffectsSettings::*on;
};

constexpr Intensity kIntensities[] = {
    {"bloomsetintensity", "bloomgetintensity", &LensEffectsSettings::bloomIntensity,
     &LensEffectsSettings::bloomIntensityOn},
    {"glaresetintensity", "glaregetintensity", &LensEffectsSettings::glareIntensity,
     &LensEffectsSettings::glareIntensityOn},
};

struct Id {
  const char* set;
  const char* get;
  std::int32_t LensEffectsSettings::*value;
  std::int32_t LensEffectsSettings::*on;
};

constexpr Id kIds[] = {
    {"bloomsetobject", "bloomgetobject", &LensEffectsSettings::bloomObjectId, &LensEffectsSettings::bloomObjectOn},
    {"bloomsetmaterial", "bloomgetmaterial", &LensEffectsSettings::bloomMaterialId,
     &LensEffectsSettings::bloomMaterialOn},
    {"glaresetobject", "glaregetobject", &LensEffectsSettings::glareObjectId, &LensEffectsSettings::glareObjectOn},
    {"glaresetmaterial", "glaregetmaterial", &LensEffectsSettings::glareMaterialId,
     &LensEffectsSettings::glareMaterialOn},
};

struct Path {
  const char* key;
  KUtils::CharString LensEffectsSettings::*field;
};

constexpr Path kPaths[] = {{"glareimage", &LensEffectsSettings::glareImage},
                           {"glareobstacleimage", &LensEffectsSettings::glareObstacleImage}};

const char* const kModeWords[] = {"image", "both", "renderelem"};
const char* const kTypeWords[] = {"image", "rendercam", "camparams"};

// A mode or type: a word of `words` stores its index; another word is
// reported and leaves the field.
int wordField(Command& c, std::int32_t& field, const char* const (&words)[3], const MCHAR* notString) {
  if (c.n == 2) {
    if (!IsString(c.arg(1))) {
      c.message(notString);
      return 1;
    }
    const MSTR word = lowerCase(MSTR(c.arg(1)->toString()));
    const std::string w = word.ToUTF8();
    for (int i = 0; i < 3; i++)
      if (w == words[i]) {
        field = i;
        return 2;
      }
    c.message(u"[kfbControl] command #%s: Ignoring unexpected value \"%s\".\n", word.data());
    return 2;
  }
  if (c.n == 1) {
    char buffer[256] = {};
    if (field >= 0 && field <= 2) std::strncpy(buffer, words[field], sizeof buffer - 1);
    c.results.addString(buffer, c.keyword);
    return 1;
  }
  return 0;
}

}  // namespace

int lensEffects(Command& c) {
  const std::string& k = c.key;
  if (k.compare(0, 5, "bloom") != 0 && k.compare(0, 5, "glare") != 0) return 0;
  LensEffectsSettings& s = c.lens;
  for (const IntField& f : kToggles)
    if (k == f.key) {
      if (c.n == 2) {
        if (!IsBoolean(c.arg(1))) {
          c.message(kBoolean);
          return 1;
        }
        s.*f.field = c.arg(1)->toBool() ? 1 : 0;
        return 2;
      }
      if (c.n == 1) {
        c.results.addInt(s.*f.field, c.keyword);
        return 1;
      }
      return 0;
    }
  for (const FloatField& f : kNumbers)
    if (k == f.key) {
      if (c.n == 2) {
        if (!IsNumber(c.arg(1))) {
          c.message(kNumber);
          return 1;
        }
        s.*f.field = c.arg(1)->toFloat();
        return 2;
      }
      if (c.n == 1) {
        c.results.addFloat(s.*f.field, c.keyword);
        return 1;
      }
      return 0;
    }
  for (const Intensity& f : kIntensities) {
    if (k == f.set) {
      if (c.n != 2 || !IsNumber(c.arg(1))) {
        c.message(kNumber);
        return 1;
      }
      s.*f.value = c.arg(1)->toFloat();
      s.*f.on = 1;
      return 2;
    }
    if (k == f.get) {
      c.results.addFloat(s.*f.value, c.keyword);
      return 1;
    }
  }
  for (const Id& f : kIds) {
    if (k == f.set) {
      if (c.n != 2 || !IsInteger(c.arg(1))) {
        c.message(kInteger);
        return 1;
      }
      s.*f.value = c.arg(1)->toInt();
      s.*f.on = 1;
      return 2;
    }
    if (k == f.get) {
      c.results.addInt(s.*f.value, c.keyword);
      return 1;
    }
  }
  if (k == "glaresetblades") {
    if (c.n != 2 || !IsInteger(c.arg(1))) {
      c.message(kInteger);
      return 1;
    }
    const int blades = c.arg(1)->toInt();
    s.glareBlades = blades < 3 ? 3 : blades;
    return 2;
  }
  if (k == "glaregetblades") {
    c.results.addInt(s.glareBlades, c.keyword);
    return 1;
  }
  for (const Path& f : kPaths)
    if (k == f.key) {
      if (c.n == 2) {
        if (!IsString(c.arg(1))) {
          c.message(kPath);
          return 1;
        }
        (s.*f.field).set(utf8Of(c.arg(1)).c_str());
        return 2;
      }
      if (c.n == 1) {
        const char* text = (s.*f.field).ptr();
        c.results.addString(text ? text : "", c.keyword);
        return 1;
      }
      return 0;
    }
  if (k == "bloommode")
    return wordField(c, s.bloomMode, kModeWords,
                     u"[kfbControl] command #%s: Please enter \"image\"|\"both\"|\"renderelem\" as argument.\n");
  if (k == "glaremode")
    return wordField(c, s.glareMode, kModeWords,
                     u"[kfbControl] command #%s: Please enter \"image\"|\"both\"|\"renderelem\" as argument.\n");
  if (k == "glaretype")
    return wordField(c, s.glareType, kTypeWords,
                     u"[kfbControl] command #%s: Please enter \"image\"|\"rendercam\"|\"camparams\" as argument.\n");
  return 0;
}

}  // namespace KaloKFBScript
