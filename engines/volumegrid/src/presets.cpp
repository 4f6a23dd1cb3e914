/*
 * Holds a fixed set of named presets that write render settings into a TorvinParams. PresetManager
 * keeps them in three lists and reaches them by list and index. The presets start by resetting the
 * render parameters, and the import ones then override single values, with colourCurve() and
 * powerCurve() filling the curve arrays.
 */
#include "volumegrid/presets.h"

#include <initializer_list>

#include "volumegrid/torvinparams.h"

namespace {

// Stored as the "i" entry of every curve point written here.
constexpr int kSpline = 3;

struct ColourPoint {
  float position, r, g, b;
};
struct PowerPoint {
  float position, value;
};

// A curve is three parallel arrays named by suffix: position, colour and point type. Base
// "ecolor_f.ecolor_f" gives "ecolor_f.ecolor_fp" for the positions. All three get the same count
// before elements are set, so old points do not linger past the new end.
void colourCurve(TorvinParams& p, const char* base, std::initializer_list<ColourPoint> points) {
  const std::string b = base;
  const int n = int(points.size());
  for (const char* end : {"p", "c", "i"}) p.setCount((b + end).c_str(), n);
  int i = 0;
  for (const ColourPoint& pt : points) {
    const float c[3] = {pt.r, pt.g, pt.b};
    p.setFloat((b + "p").c_str(), pt.position, 0, i);
    p.setPoint3((b + "c").c_str(), c, 0, i);
    p.setInt((b + "i").c_str(), kSpline, 0, i);
    i++;
  }
}

// Same scheme as colourCurve(), but the suffixes start with an underscore and the value is a
// single float.
void powerCurve(TorvinParams& p, const char* base, std::initializer_list<PowerPoint> points) {
  const std::string b = base;
  const int n = int(points.size());
  for (const char* end : {"_p", "_v", "_i"}) p.setCount((b + end).c_str(), n);
  int i = 0;
  for (const PowerPoint& pt : points) {
    p.setFloat((b + "_p").c_str(), pt.position, 0, i);
    p.setFloat((b + "_v").c_str(), pt.value, 0, i);
    p.setInt((b + "_i").c_str(), kSpline, 0, i);
    i++;
  }
}

// Applies the reset and nothing more, so it leaves the default render settings for its option.
class PresetDefaults : public PresetManager::IPreset {
 public:
  std::string name() const override { return "Fire/Smoke .zfc from Torvin FD"; }
  void apply(TorvinParams& p) const override { p.resetRenderParameters(option, true); }
};

class PresetFumeFXImport : public PresetManager::IPreset {
 public:
  std::string name() const override { return "Fire/Smoke from FumeFX"; }
  void apply(TorvinParams& p) const override {
    p.resetRenderParameters(option, true);
    // The overrides belong to option 0; with another option the preset amounts to the plain reset.
    if (option != 0) return;
    p.setInt("rendMode", 0);
    p.setFloat("blackbody", 0.0f);
    p.setInt("rendstep", 50);
    p.setInt("earg", 10);
    p.setInt("al_enable", 1);
    p.setInt("al_decay", 1);
    p.setFloat("gridreduct", 1.0f);
    p.setInt("fire_opacity_mode", 2);
    p.setFloat("transfext", 0.5f);
    p.setFloat("transfown", 0.8f);
    colourCurve(p, "ecolor_f.ecolor_f", {{0.1f, 1.0f, 0.33f, 0.0f}});
    p.setFloat("emult", 0.4f);
    powerCurve(p, "epower_f.epower_f", {{0.01f, 0.0f}, {0.1f, 1.0f}, {0.2f, 0.13f}, {1.0f, 0.1f}});
    const float white[3] = {1, 1, 1};
    p.setPoint3("simple_color", white);
    p.setFloat("smoketransp", 0.5f);
    p.setInt("showmesh", 0);
    p.setInt("prv_particles", 0);
  }
};

class PresetHoudiniImportAtmos : public PresetManager::IPreset {
 public:
  std::string name() const override { return "Fire/Smoke .vdb from Houdini"; }
  void apply(TorvinParams& p) const override {
    p.resetRenderParameters(option, true);
    if (option != 0) return;
    p.setInt("rendMode", 0);
    p.setFloat("blackbody", 0.0f);
    p.setInt("earg", 1);
    p.setInt("al_enable", 1);
    p.setFloat("gridreduct", 1.0f);
    p.setInt("fire_opacity_mode", 1);
    // Positions here run up to 14 instead of 1, and epower_t below ends at the same 14, so the
    // colour and power curves cover one range.
    colourCurve(p, "ecolor_t.ecolor_t",
                {{0.0f, 0, 0, 0}, {8.0f, 1.0f, 0.65f, 0.0f}, {13.0f, 1.0f, 0.88f, 0.0f}, {14.0f, 1, 1, 1}});
    p.setFloat("emult", 0.1f);
    powerCurve(p, "epower_t.epower_t", {{0.01f, 0.0f}, {14.0f, 1.0f}});
    const float white[3] = {1, 1, 1};
    p.setPoint3("simple_color", white);
    p.setFloat("smoketransp", 0.5f);
    p.setInt("showmesh", 0);
    p.setInt("prv_particles", 0);
  }
};

// Sets up a surface rather than a volume look: no curves are written, and showmesh is 1 where the
// two fire and smoke imports set 0.
class PresetHoudiniImportLiquid : public PresetManager::IPreset {
 public:
  std::string name() const override { return "Liquid .vdb from Houdini"; }
  void apply(TorvinParams& p) const override {
    p.resetRenderParameters(option, true);
    if (option != 0) return;
    p.setInt("liquid", 1);
    p.setInt("advtype", 0);
    p.setInt("rendMode", 4);
    p.setInt("sarg", 1);
    p.setFloat("surflevel", 0.0f);
    p.setInt("showmesh", 1);
  }
};

}  // namespace

// The order of these calls fixes the indices that name() and apply() take, so inserting a preset
// shifts those after it. Lists 1 and 2 stay empty.
PresetManager::PresetManager() {
  lists_[0].push_back(std::make_unique<PresetDefaults>());
  lists_[0].push_back(std::make_unique<PresetFumeFXImport>());
  lists_[0].push_back(std::make_unique<PresetHoudiniImportAtmos>());
  lists_[0].push_back(std::make_unique<PresetHoudiniImportLiquid>());
}

// Returning 0 for a bad list also protects name() and apply(): list 5 has count 0, so the index
// test fails before lists_ is touched.
int PresetManager::count(int list) const { return list >= 0 && list < 3 ? int(lists_[list].size()) : 0; }

std::string PresetManager::name(int list, int index) const {
  if (index < 0 || index >= count(list) || !lists_[list][size_t(index)]) return std::string();
  return lists_[list][size_t(index)]->name();
}

// A list or index out of range leaves params unchanged.
void PresetManager::apply(int list, int index, TorvinParams& params) const {
  if (index < 0 || index >= count(list) || !lists_[list][size_t(index)]) return;
  lists_[list][size_t(index)]->apply(params);
}
