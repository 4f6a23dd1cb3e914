#pragma once
// A host render element that is also one colour channel of the renderer.
// The template owns the element's parameter block (reference 0, block id
// 0, the common parameters first) and its host behaviour, registers the
// channel with a render and implements the channel's value operations.
// An element class derives from KaloRenderElement (renderelement.h) and
// supplies getAlias; it overrides registerChannel, readSettings or
// setFrame (calling these first) to register more or read its own
// parameters.
//
// Threads: the value operations run on every render thread at once and only
// read fields that registerChannel, readSettings, setFrame and unregister
// set, which the renderer calls outside the parallel part.
#include <cstring>
#include <string>

#include "kalo/channels/channelcallback.h"
#include "kalo/colormapper.h"
#include "kalo/elementchannel.h"
#include "kalo/render.h"
#include "kalo/renderelement.h"
#include "max/core/classdesc.h"
#include "max/io/isave.h"
#include "max/params/iparamm2.h"
#include "max/render/renderelement.h"
#include "renderelement/elementparams.h"

namespace KaloElements {

// Interface ids the element answers with itself.
constexpr ULONG kElementSelfIds[2] = {0x66B073EAu, 0xEFFEEFFEu};
// The chunk of the SpecialFX name in a saved element.
constexpr USHORT kSpecialFXNameChunk = 0x4000;

template <class HostBase, class ColorT>
class KaloTColorElement : public HostBase, public KUtils::KaloRenderElementBase, public KUtils::ChannelCallbackBase {
 public:
  KaloTColorElement(ClassDesc2* cd, const MCHAR* title)
      : KUtils::ChannelCallbackBase(KUtils::kChannelTypeColor, kColorElementAlias, nullptr, 4), regionPart(*this),
        mappingPart(*this), classDesc(cd), blockTitle(title) {
    if (cd) {
      cd->MakeAutoParamBlocks(this);
      if (pblock) pblock->SetValue(kElementName, 0, cd->ClassName());
    }
  }

  // Host side.
  Class_ID ClassID() override { return classDesc ? classDesc->ClassID() : Class_ID(0, 0); }
  void GetClassName(MSTR& s) override { s = classDesc ? MSTR(classDesc->ClassName()) : MSTR(); }
  void DeleteThis() override { delete this; }
  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock : nullptr; }
  void SetReference(int i, RefTargetHandle t) override {
    if (i == 0) pblock = dynamic_cast<IParamBlock2*>(t);
  }
  int NumSubs() override { return 1; }
  Animatable* SubAnim(int i) override { return i == 0 ? pblock : nullptr; }
  MSTR SubAnimName(int i) override { return i == 0 && blockTitle ? MSTR(blockTitle) : MSTR(); }
  int NumParamBlocks() override { return 1; }
  IParamBlock2* GetParamBlock(int i) override { return i == 0 ? pblock : nullptr; }
  IParamBlock2* GetParamBlockByID(BlockID id) override { return pblock && pblock->ID() == id ? pblock : nullptr; }

  RefResult NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) override {
    if (message == REFMSG_CHANGE && target == pblock && pblock) {
      if (IParamMap2* map = pblock->GetMap(0)) map->Invalidate(pblock->LastNotifyParamID());
    }
    return REF_SUCCEED;
  }

  // A new element of the class with a copy of the block; nothing else of
  // this element's state goes over.
  RefTargetHandle Clone(RemapDir& remap) override {
    if (!classDesc) return nullptr;
    auto* made = static_cast<Animatable*>(classDesc->Create(FALSE));
    auto* fresh = dynamic_cast<ReferenceTarget*>(made);
    if (!fresh) return nullptr;
    if (pblock) fresh->ReplaceReference(0, remap.CloneRef(pblock));
    this->BaseClone(this, fresh, remap);
    return fresh;
  }

  void* GetInterface(ULONG id) override {
    if (id == ULONG(KUtils::ids::kIdRenderElement)) return static_cast<KUtils::KaloRenderElementBase*>(this);
    if (id == kElementSelfIds[0] || id == kElementSelfIds[1]) return this;
    return HostBase::GetInterface(id);
  }
  using HostBase::GetInterface;

  IOResult Save(ISave* isave) override {
    HostBase::name = MSTR(ElementName());
    isave->BeginChunk(kSpecialFXNameChunk);
    isave->WriteWString(HostBase::name.data());
    isave->EndChunk();
    return IO_OK;
  }
  IOResult Load(ILoad* iload) override {
    IOResult res;
    while ((res = iload->OpenChunk()) == IO_OK) {
      if (iload->CurChunkID() == kSpecialFXNameChunk) iload->ReadWStringChunk(HostBase::name);
      iload->CloseChunk();
    }
    return res == IO_END ? IO_OK : res;
  }

  void SetEnabled(BOOL on) override { setBool(kEnabled, on); }
  BOOL IsEnabled() override { return getBool(kEnabled, TRUE); }
  void SetFilterEnabled(BOOL on) override { setBool(kFilterOn, on); }
  BOOL IsFilterEnabled() override { return getBool(kFilterOn, TRUE); }
  BOOL BlendOnMultipass() override { return TRUE; }
  BOOL AtmosphereApplied() override { return getBool(kAtmosphereOn, TRUE); }
  BOOL ShadowsApplied() override { return getBool(kShadowOn, TRUE); }
  void SetElementName(const MCHAR* text) override {
    if (hasParam(pblock, kElementName)) pblock->SetValue(kElementName, 0, text ? text : u"");
  }
  const MCHAR* ElementName() override {
    const MCHAR* s = hasParam(pblock, kElementName) ? pblock->GetStr(kElementName, 0) : nullptr;
    return s ? s : u"";
  }
  void SetPBBitmap(PBBitmap*& bitmap) override {
    if (!hasParam(pblock, kBitmap)) return;
    pblock->SetValue(kBitmap, 0, bitmap);
    if (registered) renderBitmap = renderBitmapOf();
  }
  void GetPBBitmap(PBBitmap*& bitmap) override {
    bitmap = hasParam(pblock, kBitmap) ? pblock->GetBitmap(kBitmap, 0) : nullptr;
  }

  // Renderer side: the element.
  int registerChannel(KUtils::KaloRenderChannelRegistry* registry, int) override {
    renderBitmap = renderBitmapOf();
    if (!registry) return -1;
    channelIndex = registry->registerChannel(static_cast<KUtils::RegionChannelCallback*>(this));
    registered = 1;
    return channelIndex;
  }
  int isEnabled() override { return IsEnabled() ? 1 : 0; }
  void readSettings() override {
    colorMapping = hasParam(pblock, kColorMapping) ? (pblock->GetInt(kColorMapping, 0) != 0) : 0;
    filtered = hasParam(pblock, kFilterOn) ? (pblock->GetInt(kFilterOn, 0) != 0) : 1;
    active = 0;
    const MCHAR* n = ElementName();
    channelName = n && *n ? MSTR(n).ToUTF8() : std::string("<Unknown>");
    raw = isRawAlias(getAlias()) ? 1 : 0;
  }
  int unregister() override {
    active = 0;
    registered = 0;
    return 0;
  }
  void setFrame(const KUtils::KaloFrameData& frame) override {
    active = 0;
    multiplier = hasParam(pblock, kMultiplier) ? pblock->GetFloat(kMultiplier, TimeValue(frame.time)) : 1.0f;
  }
  void stateOn() override { active = 1; }
  void stateOff() override { active = 0; }

  // Renderer side: the colour channel.
  ::PluginInterface* getInterface(::InterfaceID id) override {
    if (id == KUtils::ids::kRegionChannelCallbackIface) return &regionPart;
    if (id == KUtils::ids::kColorMappingChannelSettings) return &mappingPart;
    return nullptr;
  }
  void clear(void* pixels, int count) override { KUtils::ChannelCallbackBase::clear(pixels, count); }
  void initData(void* data, int) override { store(data, ColorT(0.0f, 0.0f, 0.0f)); }
  // A sample's value comes in times the frame's multiplier.
  void setValue(void* data, const void* value) override {
    const ColorT v = load(value);
    store(data, ColorT(v.r * multiplier, v.g * multiplier, v.b * multiplier));
  }
  void accumulate(void* destination, const void* source, const float weight[3], int, int) override {
    const ColorT d = load(destination), s = load(source);
    store(destination, ColorT(d.r + s.r * weight[0], d.g + s.g * weight[1], d.b + s.b * weight[2]));
  }
  void scale(void* data, const float weight[3], int) override {
    const ColorT d = load(data);
    store(data, ColorT(d.r * weight[0], d.g * weight[1], d.b * weight[2]));
  }
  void setColor(void*, const float*) override {}
  void applyColorMapping(void* data, KUtils::Fragment*, KUtils::ColorMapper* mapper, int, double x,
                         void* context) override {
    if (!colorMapping || !mapper || !data) return;
    float in[3], out[3];
    std::memcpy(in, data, sizeof(in));
    mapper->map(out, in, x, context, 0);
    std::memcpy(data, out, sizeof(out));
  }
  void storePixel(int, int, void* pixel, KUtils::Fragment* front, KUtils::Fragment* sum, float weight,
                  int index) override {
    float v[3];
    if (!pixel || !readElementValue(v, front, sum, weight, index, filtered != 0, raw ? getAlias() : 0)) return;
    std::memcpy(pixel, v, sizeof(v));
  }
  int getType() const override { return KUtils::kChannelTypeColor; }
  const char* getName() const override { return channelName.empty() ? "<Unknown>" : channelName.c_str(); }
  int getFlags() const override { return colorMapping ? 8 : 4; }

  // What the renderer reads of the element.
  int isRegistered() const { return registered; }
  int isFiltered() const { return filtered; }
  int isActive() const { return active; }
  int isRaw() const { return raw; }
  int getColorMapping() const { return colorMapping; }
  float getMultiplier() const { return multiplier; }
  int getChannelIndex() const { return channelIndex; }
  const std::string& getChannelName() const { return channelName; }
  ClassDesc2* getClassDesc() const { return classDesc; }
  const MCHAR* getBlockTitle() const { return blockTitle; }
  Bitmap* getRecordedBitmap() const { return renderBitmap; }
  KUtils::KaloRegionChannelCallback& regionChannel() { return regionPart; }
  KUtils::ColorMappingChannelSettings& colorMappingSettings() { return mappingPart; }

 protected:
  // The host bitmap the element's image goes to; none in the template.
  virtual Bitmap* renderBitmapOf() { return nullptr; }
  // What registration does besides the channel, for an element that
  // registers channels of its own instead: the render bitmap recorded and
  // the element registered until the render's end.
  void markRegistered() {
    renderBitmap = renderBitmapOf();
    registered = 1;
  }

  IParamBlock2* pblock = nullptr;

 private:
  struct RegionPart : KUtils::KaloRegionChannelCallback {
    explicit RegionPart(KaloTColorElement& e) : owner(e) {}
    ::PluginBase* getPlugin() override { return static_cast<KUtils::RegionChannelCallback*>(&owner); }
    Bitmap* getRenderBitmap() override { return owner.renderBitmap; }
    KaloTColorElement& owner;
  };
  struct MappingPart : KUtils::ColorMappingChannelSettings {
    explicit MappingPart(KaloTColorElement& e) : owner(e) {}
    ::PluginBase* getPlugin() override { return static_cast<KUtils::RegionChannelCallback*>(&owner); }
    void setColorMapping(int on) override { owner.colorMapping = on ? 1 : 0; }
    int getColorMapping() override { return owner.colorMapping; }
    KaloTColorElement& owner;
  };

  static ColorT load(const void* p) {
    float f[3];
    std::memcpy(f, p, sizeof(f));
    return ColorT(f[0], f[1], f[2]);
  }
  static void store(void* p, const ColorT& c) {
    const float f[3] = {c.r, c.g, c.b};
    std::memcpy(p, f, sizeof(f));
  }
  void setBool(ParamID id, BOOL on) {
    if (hasParam(pblock, id)) pblock->SetValue(id, 0, on ? 1 : 0);
  }
  BOOL getBool(ParamID id, BOOL absent) {
    return hasParam(pblock, id) ? (pblock->GetInt(id, 0) != 0 ? TRUE : FALSE) : absent;
  }

  RegionPart regionPart;
  MappingPart mappingPart;
  int raw = 0;
  Bitmap* renderBitmap = nullptr;
  int registered = 0;
  int filtered = 1;
  int active = 0;
  int colorMapping = 0;
  float multiplier = 1.0f;
  int channelIndex = -1;
  std::string channelName = "<Unknown>";
  ClassDesc2* classDesc = nullptr;
  const MCHAR* blockTitle = nullptr;
};

}  // namespace KaloElements
