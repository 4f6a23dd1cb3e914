// The material's own reader of a shader file (description, scale, unit and
// the first 12 tweaks), the tweak slots kept in step with it and the slots
// as textures the engine reads.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kalo/context.h"
#include "kalo/core.h"
#include "kalo/interface.h"
#include "krender/log.h"
#include "krender/pb2template.h"
#include "kutils/outsidefile.h"
#include "kutils/pathtext.h"
#include "max/io/assetmanagement.h"
#include "max/params/iparamm2.h"
#include "simbiont.h"

namespace KaloSimbiont {
namespace {

// Reads the shader file into tweak slots, keeps the tweak block in step with them and evaluates
// them during rendering. The path goes from resolvedShaderFile to a size-limited read, then
// readShaderText parses the text and reloadShader moves the result into the material and its
// block. updateTweakValues must then sample the block for a given time before the eval methods are
// used, as these work only on the values and map pointers stored in the slot. A line piece is at
// most 511 bytes long.
constexpr std::size_t kLineBytes = 511;
constexpr std::size_t kMaxDescription = 1023;
constexpr std::size_t kMaxUnit = 19;
constexpr std::size_t kMaxName = 255;
// The reader takes no more of a file than this: a shader's header and
// tweaks are a few kilobytes.
constexpr std::size_t kMaxFileBytes = 1u << 20;

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Splits at white space and stops after "most" words. "Tweak : IF_INT" gives three, while "Tweak:
// IF_INT" gives two and is no declaration to readShaderText. A blank line gives none.
std::vector<std::string> tokensOf(const std::string& line, std::size_t most) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size() && out.size() < most) {
    while (i < line.size() && isWhite(line[i])) i++;
    const std::size_t s = i;
    while (i < line.size() && !isWhite(line[i])) i++;
    if (i > s) out.push_back(line.substr(s, i - s));
  }
  return out;
}

// Lines as a 512-byte line buffer reads them: a longer line goes on as
// further lines.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    end = end == std::string::npos ? text.size() : end + 1;
    // A line of 1200 bytes becomes pieces of 511, 511 and 178. The line end stays with the last
    // piece, so the parser has to strip it from names.
    for (std::size_t p = pos; p < end; p += kLineBytes) out.push_back(text.substr(p, std::min(kLineBytes, end - p)));
    pos = end;
  }
  return out;
}

// The match is exact, case included. Booleans are kept as integers, bumps and percentages as
// floats. An unknown keyword gives kSlotNone, and the parser then skips the entry.
int slotTypeOf(const std::string& keyword) {
  if (keyword == "IF_INT" || keyword == "IF_BOOL") return kSlotInt;
  if (keyword == "IF_FLOAT" || keyword == "IF_BUMP" || keyword == "IF_PERCENT") return kSlotFloat;
  if (keyword == "IF_COLOR") return kSlotColor;
  return kSlotNone;
}

// UTF-8 text as host text of at most `most` units, never cutting a pair.
std::u16string wideOf(const std::string& utf8, std::size_t most) {
  std::u16string w = MSTR::FromUTF8(utf8).data();
  if (w.size() > most) {
    std::size_t n = most;
    // If the last unit kept is the first half of a surrogate pair, it goes too: with a limit of
    // 255 the result then has 254 units.
    if (n > 0 && w[n - 1] >= 0xD800 && w[n - 1] <= 0xDBFF) n--;
    w.resize(n);
  }
  return w;
}

// The file as text: a regular file of at most kMaxFileBytes (a FIFO or a
// device is no shader file and is not waited on); false with the reason.
bool readTextFile(const std::string& path, std::string& out, std::string& why) {
  std::vector<unsigned char> bytes;
  if (!KUtils::readOutsideFile(path.c_str(), kMaxFileBytes, bytes, why)) return false;
  out.assign(bytes.begin(), bytes.end());
  return true;
}

// Prefers the callback of the rendering core and falls back to the global one. That may be null as
// well, so callers test the result.
KUtils::ProgressCallback* logOf(const KUtils::KaloContext& ctx) {
  KUtils::ProgressCallback* cb = ctx.getCore() ? ctx.getCore()->getProgressCallback() : nullptr;
  return cb ? cb : KUtils::getKaloProgressCallback();
}

// NaN fails the first comparison and comes out as 0.
float clampUnit(float v) { return v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f; }

}  // namespace

// Works line by line in two phases: the header up to the word "Tweaker", then entries of three
// lines: the declaration, a name after a colon, a default after a colon. "pending" holds the type
// of the entry being read and "stage" tells whether the name is already in. The slots are not
// cleared here, so a default that cannot be parsed leaves what the caller put there.
void readShaderText(const std::string& text, ShaderHeader& out) {
  out.scale = 1.0f;
  out.unit.clear();
  out.tweakCount = 0;
  std::string description;
  bool header = true;
  int pending = kSlotNone, stage = 0;
  for (const std::string& line : linesOf(text)) {
    if (header) {
      const std::vector<std::string> t = tokensOf(line, 2);
      if (t.empty()) continue;
      if (t[0] == "Tweaker") {
        header = false;
      } else if (t[0] == "//") {
        // The comment mark must stand as a word of its own. The text is added with its line end,
        // which later becomes the space between two lines.
        const std::size_t at = line.find("//") + 2;
        description += line.substr(at);
        if (description.size() > kMaxDescription) description.resize(kMaxDescription);
      } else if (t[0] == "Scale:" && t.size() > 1) {
        float v = 0.0f;
        if (std::sscanf(t[1].c_str(), "%f", &v) == 1) out.scale = v;
      } else if (t[0] == "Unit_Scale:" && t.size() > 1) {
        // A longer word is cut, not copied past the field.
        out.unit = t[1].substr(0, kMaxUnit);
      }
      continue;
    }
    // Must be tested before the slot is taken, as index kSlots lies past the array.
    if (out.tweakCount >= kSlots) break;
    TweakInfo& slot = out.tweaks[out.tweakCount];
    if (pending != kSlotNone) {
      // Only the colon is looked for; the word before it is not checked.
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) {
        // The entry is abandoned; this line is examined anew.
        pending = kSlotNone;
        // There is no jump to the next line here, so this same line can still open a new entry
        // below.
        slot.type = kSlotNone;
      } else if (stage == 0) {
        std::size_t i = colon + 1;
        while (i < line.size() && line[i] == ' ') i++;
        std::size_t end = line.size();
        while (end > i && (line[end - 1] == '\n' || line[end - 1] == '\r')) end--;
        slot.name = wideOf(line.substr(i, end - i), kMaxName);
        stage = 1;
        continue;
      } else {
        const char* v = line.c_str() + colon + 1;
        if (slot.type == kSlotInt) {
          int k = 0;
          // The %i format also takes hexadecimal and octal: "0x10" gives 16 and "010" gives 8.
          if (std::sscanf(v, "%i", &k) == 1) slot.defaultInt = k;
        } else if (slot.type == kSlotFloat) {
          float f = 0.0f;
          if (std::sscanf(v, "%f", &f) == 1) slot.defaultFloat = f;
        } else {
          float c[3];
          // All three numbers are needed; with fewer, the default stays as it was. Blanks around
          // the commas are accepted. The components are on a scale of 0 to 255, and users of the
          // slot divide them by 255.
          if (std::sscanf(v, "%f , %f , %f", &c[0], &c[1], &c[2]) == 3)
            for (int k = 0; k < 3; k++) slot.defaultColor[k] = c[k];
        }
        // An entry counts only once its default line has been reached. Until then the slot can be
        // taken over by the next declaration.
        out.tweakCount++;
        pending = kSlotNone;
        stage = 0;
        continue;
      }
    }
    const std::vector<std::string> t = tokensOf(line, 3);
    if (t.size() == 3 && t[0] == "Tweak" && t[1] == ":") {
      slot.type = kSlotNone;
      slot.type = slotTypeOf(t[2]);
      pending = slot.type;
      stage = 0;
    }
  }
  // The text may end in the middle of an entry. Its slot is not counted, and its type is cleared
  // so that it does not look like a real tweak.
  if (pending != kSlotNone && out.tweakCount < kSlots) out.tweaks[out.tweakCount].type = kSlotNone;
  // Every run of white space becomes one space before the next character.
  out.description.clear();
  // A space is written only when another character follows, so white space at the end disappears.
  // "  Red\t\tbrick\n" becomes " Red brick", with one space kept in front.
  bool white = false;
  for (char c : description) {
    if (isWhite(c)) {
      white = true;
      continue;
    }
    if (white && out.description.size() < kMaxDescription) out.description += ' ';
    white = false;
    if (out.description.size() < kMaxDescription) out.description += c;
  }
}

// Cuts at the first dot of the name, not the last: "shaders/rust.v2.dat" gives "rust". Both kinds
// of slash end the folder part, and an empty path gives an empty stem.
std::u16string fileStem(const std::u16string& path) {
  const std::size_t slash = path.find_last_of(u"\\/");
  const std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find(u'.');
  return dot == std::u16string::npos ? name : name.substr(0, dot);
}

std::string SkeletonMaterial::resolvedShaderFile() {
  const MCHAR* given = pblock ? pblock->GetStr(kShaderFile, 0) : nullptr;
  std::string raw = given ? MSTR(given).ToUTF8() : std::string();
  KUtils::useSlashes(raw);
  if (raw.empty()) return std::string();
  const MSTR full = IFileResolutionManager::GetInstance()->GetFullFilePath(
      MSTR::FromUTF8(raw).data(), static_cast<MaxSDK::AssetManagement::AssetType>(1));
  // Not found where the scene's assets are: the name as given, so that
  // the failure names what the scene asked for.
  std::string path = full.isNull() ? raw : full.ToUTF8();
  KUtils::useSlashes(path);
  return path;
}

// The mode says what happens to the values in the tweak block: 0 leaves them, 1 sets the shader's
// defaults and 2 moves them to the slots of the same name in a new block. A missing block is
// created in any mode.
void SkeletonMaterial::reloadShader(int mode) {
  const int oldCount = std::min(tweakCount, kSlots);
  TweakInfo old[kSlots];
  // Names and positions are saved before they are overwritten, because mode 2 has to find where a
  // tweak used to be.
  for (int i = 0; i < oldCount; i++) old[i] = tweaks[i];
  // Cleared before anything can fail, so both early returns leave a material with no active tweaks
  // and no shader path.
  tweakCount = 0;
  shaderPath.clear();
  shaderPathUtf8.clear();
  const std::string path = resolvedShaderFile();
  if (path.empty()) return;
  std::string text, why;
  if (!readTextFile(path, text, why)) {
    // The material renders its default surface: the user hears which file
    // and why, and what to set.
    if (KUtils::ProgressCallback* log = KUtils::getKaloProgressCallback())
      log->message(0, KUtils::levelError,
                   "DarkTree: cannot read the shader file \"%s\": %s (set \"DarkTree_shader\" to a DarkTree shader "
                   "file; a relative name is of the scene's folder)",
                   path.c_str(), why.c_str());
    return;
  }
  shaderPathUtf8 = path;
  shaderPath = MSTR::FromUTF8(path).data();

  ShaderHeader h;
  // The parser starts from the present slots, so a field the file does not set keeps its value.
  for (int i = 0; i < kSlots; i++) h.tweaks[i] = tweaks[i];
  readShaderText(text, h);
  // Only what the file describes is copied. The sampled values and map pointers belong to
  // updateTweakValues.
  for (int i = 0; i < kSlots; i++) {
    tweaks[i].name = h.tweaks[i].name;
    tweaks[i].type = h.tweaks[i].type;
    tweaks[i].defaultInt = h.tweaks[i].defaultInt;
    tweaks[i].defaultFloat = h.tweaks[i].defaultFloat;
    for (int k = 0; k < 3; k++) tweaks[i].defaultColor[k] = h.tweaks[i].defaultColor[k];
  }
  tweakCount = h.tweakCount;
  shaderUnit = wideOf(h.unit, 19);
  shaderScale = h.scale;
  // One character per byte.
  shaderDescription.assign(h.description.begin(), h.description.end());
  // Where char is signed, the byte 0xE9 was widened to 0xFFE9; going through unsigned char makes
  // it 0x00E9.
  for (char16_t& c : shaderDescription) c = char16_t(static_cast<unsigned char>(c));

  // A new block holds the descriptor's zeros and not the shader's defaults, so the mode becomes 1
  // whatever was asked. With no old block there would be nothing for mode 2 to move.
  if (!tweakBlock) {
    ReplaceReference(1, makeTweakBlock());
    mode = 1;
  }
  if (mode == 1) {
    for (int i = 0; i < tweakCount; i++) setTweakDefaults(i, tweakBlock);
  } else if (mode == 2) {
    IParamBlock2* oldBlock = tweakBlock;
    IParamBlock2* fresh = makeTweakBlock();
    for (int i = 0; i < tweakCount; i++) {
      // With old tweaks Rust, Scale and new ones Scale, Dirt, new slot 0 copies old slot 1 and
      // slot 1 gets its defaults. Among equal names the first old slot is used.
      int j = 0;
      while (j < oldCount && old[j].name != tweaks[i].name) j++;
      if (j < oldCount && oldBlock)
        copyTweakSlot(i, fresh, j, oldBlock);
      else
        setTweakDefaults(i, fresh);
    }
    // The map is fetched and the values are copied before the reference is replaced, since the old
    // block may not outlive that. An open rollout is then pointed at the new block.
    IParamMap2* map = oldBlock ? oldBlock->GetMap(0) : nullptr;
    ReplaceReference(1, fresh);
    if (map) map->SetParamBlock(fresh);
  }
}

// The block is not yet a reference of the material; the caller installs it with ReplaceReference.
IParamBlock2* SkeletonMaterial::makeTweakBlock() {
  IParamBlock2* b = CreateParameterBlock2(&tweakBlockDesc(), this);
  KUtils::initPBlockDesc(&tweakBlockDesc());
  return b;
}

// Sets only the value that fits the slot's type, on a 0-1 scale for colours: 255 becomes 1.0. The
// map is removed and its multiplier put back to 100 percent for any type.
void SkeletonMaterial::setTweakDefaults(int i, IParamBlock2* block) {
  if (!block || i < 0 || i >= kSlots) return;
  const TweakInfo& s = tweaks[i];
  if (s.type == kSlotInt)
    block->SetValue(tweakParam(i, 0), 0, s.defaultInt);
  else if (s.type == kSlotFloat)
    block->SetValue(tweakParam(i, 1), 0, s.defaultFloat);
  else if (s.type == kSlotColor)
    block->SetValue(tweakParam(i, 2), 0,
                    Color(s.defaultColor[0] / 255.0f, s.defaultColor[1] / 255.0f, s.defaultColor[2] / 255.0f));
  block->SetValue(tweakParam(i, 3), 0, static_cast<Texmap*>(nullptr));
  block->SetValue(tweakParam(i, 4), 0, 100.0f);
}

// Expects two valid blocks and indices in range, which reloadShader ensures. All five parameters
// are copied whatever the type, as values at time 0; controllers follow for all but the map, which
// cannot be animated.
void SkeletonMaterial::copyTweakSlot(int i, IParamBlock2* block, int j, IParamBlock2* oldBlock) {
  const ParamID to[5] = {tweakParam(i, 0), tweakParam(i, 1), tweakParam(i, 2), tweakParam(i, 3), tweakParam(i, 4)};
  const ParamID from[5] = {tweakParam(j, 0), tweakParam(j, 1), tweakParam(j, 2), tweakParam(j, 3), tweakParam(j, 4)};
  block->SetValue(to[0], 0, oldBlock->GetInt(from[0], 0));
  block->SetValue(to[1], 0, oldBlock->GetFloat(from[1], 0));
  block->SetValue(to[2], 0, oldBlock->GetColor(from[2], 0));
  block->SetValue(to[3], 0, oldBlock->GetTexmap(from[3], 0));
  block->SetValue(to[4], 0, oldBlock->GetFloat(from[4], 0));
  // The animation goes along with the value.
  for (int n : {0, 1, 2, 4})
    if (Control* c = oldBlock->GetController(from[n])) block->SetController(to[n], 0, c, FALSE);
}

// Samples the slots for time t and narrows "valid" to the span over which the results hold.
// Without a block the shader's defaults are used. With updateMaps false the maps are fetched but
// not updated.
void SkeletonMaterial::updateTweakValues(TimeValue t, Interval& valid, bool updateMaps) {
  const int n = std::min(tweakCount, kSlots);
  for (int i = 0; i < n; i++) {
    TweakInfo& s = tweaks[i];
    float mult = 100.0f;
    if (tweakBlock) {
      Color c;
      tweakBlock->GetValue(tweakParam(i, 0), t, s.intValue, valid);
      tweakBlock->GetValue(tweakParam(i, 1), t, s.floatValue, valid);
      tweakBlock->GetValue(tweakParam(i, 2), t, c, valid);
      s.colorValue = KUtils::Color(c.r, c.g, c.b);
      tweakBlock->GetValue(tweakParam(i, 3), t, s.texmap, valid);
      tweakBlock->GetValue(tweakParam(i, 4), t, mult, valid);
    } else {
      s.intValue = s.defaultInt;
      s.floatValue = s.defaultFloat;
      s.colorValue = KUtils::Color(s.defaultColor[0] / 255.0f, s.defaultColor[1] / 255.0f, s.defaultColor[2] / 255.0f);
      s.texmap = nullptr;
    }
    s.texmapMult = mult * 0.01f;
    // Clearing the slot's pointer lets the eval methods return the plain value without calling a
    // map that has no effect. The map stays in the block and is fetched again on the next call.
    if (s.texmapMult < 1e-6f)
      s.texmap = nullptr;
    else if (s.texmap && updateMaps)
      s.texmap->Update(t, valid);
  }
}

// Lays the map over the slot's colour, weighted by the multiplier and the map's alpha. The alpha
// returned is 1 in all cases.
KUtils::AColor TweakInfo::evalColor(const KUtils::KaloContext& rc) {
  const KUtils::Color& v = colorValue;
  if (!texmap) return KUtils::AColor(v.r, v.g, v.b, 1.0f);
  AColor m(0.0f, 0.0f, 0.0f, 1.0f);
  // An exception from a map must not travel on into the renderer. The map counts as opaque black
  // instead, and the message names it.
  try {
    m = texmap->EvalColor(const_cast<KUtils::KaloContext&>(rc).getInterface());
  } catch (...) {
    if (KUtils::ProgressCallback* cb = logOf(rc))
      cb->message(4, 10000, "Texture \"%s\" caused an exception.\n", texmap->GetName().ToUTF8().c_str());
    m = AColor(0.0f, 0.0f, 0.0f, 1.0f);
  }
  // Written as comparisons so that NaN becomes 0 along with negative values. Values above 1 are
  // kept.
  const float mr = m.r > 0.0f ? m.r : 0.0f, mg = m.g > 0.0f ? m.g : 0.0f, mb = m.b > 0.0f ? m.b : 0.0f;
  const float a = std::isnan(m.a) ? 0.0f : clampUnit(m.a);
  // The map's colour is taken as already multiplied by its alpha, so alpha reduces only the slot's
  // colour. With value 0.8, map 0.3, alpha 0.5 and multiplier 1, keep is 0.5 and the result 0.4 +
  // 0.3 = 0.7.
  const float keep = 1.0f - texmapMult * a;
  const KUtils::AColor r(v.r * keep + mr * texmapMult, v.g * keep + mg * texmapMult, v.b * keep + mb * texmapMult,
                         1.0f);
  // One infinite or NaN component makes the sum non-finite, so a single test covers all three.
  if (!std::isfinite(r.r + r.g + r.b)) return KUtils::AColor(0.0f, 0.0f, 0.0f, 1.0f);
  return r;
}

void TweakInfo::colorBounds(KUtils::AColor& lo, KUtils::AColor& hi) {
  lo = hi = KUtils::AColor(colorValue.r, colorValue.g, colorValue.b, 1.0f);
}

// A linear mix by the multiplier: value 2, map 0.5 and multiplier 0.25 give 0.125 + 1.5 = 1.625.
// Without a map the value is returned as it is.
float TweakInfo::evalFloat(const KUtils::KaloContext& rc) {
  if (!texmap) return floatValue;
  const float m = texmap->EvalMono(const_cast<KUtils::KaloContext&>(rc).getInterface());
  return m * texmapMult + (1.0f - texmapMult) * floatValue;
}

void TweakInfo::floatBounds(float& lo, float& hi) { lo = hi = floatValue; }

// Integer slots ignore a map even if the block holds one.
int TweakInfo::evalInt(const KUtils::KaloContext&) { return intValue; }

}  // namespace KaloSimbiont
