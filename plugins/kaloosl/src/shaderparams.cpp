/*
 * Turns the parameters of a queried shader into output name lists and tweak records.
 * readShaderParameters walks the query in order, sorts outputs into the lists and adds a record
 * for an accepted input, which fillTweakFromParameter completes. The parameter's type and its
 * "widget" metadata together choose the record's kind, so the widget is looked up first, and the
 * kind in turn decides how popup options are read. The options parser keeps its result between
 * calls, so its elements must be fetched before another string is parsed.
 */
#include "shaderparams.h"

#include "OSL/oslcomp.h"

namespace KaloOSLPlugin {

// The first match wins when a key occurs twice. On -1 the caller's text is left untouched.
int findStringMetadata(const OSL::OSLQuery::Parameter& p, const char* key, std::string& text) {
  for (std::size_t i = 0; i < p.metadata.size(); i++) {
    const OSL::OSLQuery::Parameter& m = p.metadata[i];
    if (m.name == key && m.type == OSL::TypeDesc::TypeString && !m.sdefault.empty()) {
      text = m.sdefault[0].string();
      return static_cast<int>(i);
    }
  }
  return -1;
}

void fillTweakFromParameter(const OSL::OSLQuery::Parameter& p, KaloTweaks::TweakInfo& r) {
  r.name = r.displayName = p.name.string();
  std::string description, help, label, widget;
  // The positions settle precedence: help at 0 and description at 2 gives 2 > 0, so description is
  // used, while a missing item is -1 and loses.
  const int d = findStringMetadata(p, "description", description);
  const int h = findStringMetadata(p, "help", help);
  // The item declared later wins.
  if (d >= 0 || h >= 0) r.description = d > h ? description : help;
  if (findStringMetadata(p, "label", label) >= 0) r.label = label;
  findStringMetadata(p, "widget", widget);
  for (int& v : r.value.i) v = 0;
  const OSL::TypeDesc t = p.type;
  if (t.basetype == OSL::TypeDesc::STRING) {
    r.type = KaloTweaks::kTexture;
    if (widget == "string") {
      r.type = KaloTweaks::kString;
      r.text.clear();
      // An OSL default can be an expression known only at run time; validdefault is then false and
      // the text stays empty.
      if (p.validdefault && !p.sdefault.empty()) r.text = p.sdefault[0].string();
    }
  } else if (t.basetype == OSL::TypeDesc::INT) {
    r.type = KaloTweaks::kInt;
    r.value.i[0] = p.validdefault && !p.idefault.empty() ? p.idefault[0] : 0;
    if (widget == "checkBox") {
      r.type = KaloTweaks::kBool;
      // Any non-zero default becomes 1, so 5 with a check box is stored as 1.
      r.value.i[0] = r.value.i[0] != 0 ? 1 : 0;
    }
  } else if (t.basetype == OSL::TypeDesc::FLOAT) {
    const int n = static_cast<int>(t.aggregate);
    // The copy stops at four values and at the defaults present; a colour fills f[0] to f[2].
    if (p.validdefault)
      for (int i = 0; i < n && i < 4 && i < static_cast<int>(p.fdefault.size()); i++)
        r.value.f[i] = p.fdefault[static_cast<std::size_t>(i)];
    if (n == 1)
      r.type = KaloTweaks::kFloat;
    else if (n == 3)
      r.type = t.vecsemantics == OSL::TypeDesc::COLOR ? KaloTweaks::kColor : KaloTweaks::kFloat3;
    else
      r.type = KaloTweaks::kUnsupported;
  } else {
    r.type = KaloTweaks::kUnsupported;
  }
  std::string options;
  if ((widget == "popup" || widget == "mapper") && findStringMetadata(p, "options", options) >= 0 && !options.empty()) {
    // In OSL metadata a mapper pairs labels with values, as in "Low:1|High:3", while a popup lists
    // plain names; the flag tells the parser which.
    const int n = OSL::parseDropboxMetadataString(options.c_str(), widget == "mapper");
    std::vector<KaloTweaks::TweakOption> entries;
    for (int i = 0; i < n; i++) {
      const OSL::NameValuePair e = OSL::getDropboxMetadataElementAtIndex(i);
      KaloTweaks::TweakOption o;
      o.label = e.name;
      switch (r.type) {
        case KaloTweaks::kInt: o.value = FPValue::Int(e.asInt()); break;
        case KaloTweaks::kFloat: o.value = FPValue::Float(e.asFloat()); break;
        case KaloTweaks::kColor: {
          float c[3];
          e.asColor(c);
          o.value = FPValue::Colour(AColor(c[0], c[1], c[2], 1.0f));
          break;
        }
        case KaloTweaks::kFloat3: {
          // An adapter with the table calls toFloatTab makes. It refers to o's own vector, so it
          // must be finished with before o is moved.
          struct Table {
            std::vector<FPValue>& t;
            void SetCount(int k) { t.assign(static_cast<std::size_t>(k), FPValue::Float(0.0f)); }
            float& operator[](int k) { return t[static_cast<std::size_t>(k)].f; }
          } table{o.value.tab};
          o.value.type = TYPE_FLOAT_TAB;
          e.toFloatTab(table);
          break;
        }
        // Other kinds take no options: continue leaves the switch and skips the push_back as well.
        default: continue;
      }
      entries.push_back(std::move(o));
    }
    r.addOptions(entries);
  }
}

ShaderParameters readShaderParameters(const OSL::OSLQuery& q, bool texture) {
  ShaderParameters out;
  KaloTweaks::TweakSet group;
  group.name = "Shader parameters";
  for (std::size_t i = 0; i < q.nparams(); i++) {
    const OSL::OSLQuery::Parameter& p = *q.getparam(i);
    if (p.isoutput) {
      if (texture && !p.isclosure) {
        // The comparison is exact, so a point or vector output is not listed as a colour.
        if (p.type == OSL::TypeDesc::TypeColor) out.colourOutputs.push_back(p.name.string());
        if (p.type == OSL::TypeDesc::TypeFloat) out.alphaOutputs.push_back(p.name.string());
      } else if (!texture && p.isclosure) {
        out.closureOutputs.push_back(p.name.string());
      }
      continue;
    }
    const bool matrix = p.type.aggregate == OSL::TypeDesc::MATRIX44;
    // A one-element array passes and is treated by its element type.
    if (p.isclosure || p.isstruct || p.varlenarray || p.type.arraylen >= 2 || matrix) continue;
    group.tweaks.emplace_back();
    fillTweakFromParameter(p, group.tweaks.back());
  }
  if (!group.tweaks.empty()) out.groups.push_back(std::move(group));
  return out;
}

}  // namespace KaloOSLPlugin
