// The settings parts of the default image writer: faces of the module-wide
// store, which every writer and saver of the module shares.
#include "kimage/defaultimagewriter.h"

namespace KUtils {

namespace {
// The store is one function-local static, so the parts hold no settings of their own: a value set
// through one part object is what another object of the same class returns. Setters keep values as
// given, without a range check.
KImage::ImageSaveSettings& store() { return KImage::imageSaveSettings(); }
}  // namespace

void ExrSettingsPart::setCompression(int setting) { store().exrCompression = setting; }
void ExrSettingsPart::setBitsPerChannel(int bits) { store().exrBitsPerChannel = bits; }
void ExrSettingsPart::setExtraAttributes(const CharString& text) {
  // The buffers are compared because text may be the store's own string or share its buffer;
  // assigning it to itself is then skipped, as the content is already in place.
  if (text.getBuffer() != store().exrExtraAttributes.getBuffer()) store().exrExtraAttributes = text;
}
void ExrSettingsPart::setCameraInfo(const ExrCameraSetting& camera) { store().exrCamera = camera; }
int ExrSettingsPart::getCompression() { return store().exrCompression; }
int ExrSettingsPart::getBitsPerChannel() { return store().exrBitsPerChannel; }
CharString ExrSettingsPart::getExtraAttributes() { return store().exrExtraAttributes; }
void ExrSettingsPart::getCameraInfo(ExrCameraSetting& out) { out = store().exrCamera; }

void PngSettingsPart::setCompressionLevel(int level) { store().pngCompressionLevel = level; }
void PngSettingsPart::setBitsPerChannel(int bits) { store().pngBitsPerChannel = bits; }
int PngSettingsPart::getCompressionLevel() { return store().pngCompressionLevel; }
int PngSettingsPart::getBitsPerChannel() { return store().pngBitsPerChannel; }

void JpegSettingsPart::setQuality(int quality) { store().jpegQuality = quality; }
int JpegSettingsPart::getQuality() { return store().jpegQuality; }

void TiffSettingsPart::setBitsPerChannel(int bits) { store().tiffBitsPerChannel = bits; }
int TiffSettingsPart::getBitsPerChannel() { return store().tiffBitsPerChannel; }
void TiffSettingsPart::setInterleaved(int on) { store().tiffInterleaved = on; }
int TiffSettingsPart::getInterleaved() { return store().tiffInterleaved; }

void SgiSettingsPart::setBitsPerChannel(int bits) { store().sgiBitsPerChannel = bits; }
int SgiSettingsPart::getBitsPerChannel() { return store().sgiBitsPerChannel; }

void TgaSettingsPart::setImageType(int type) { store().tgaImageType = type; }

// The whole map is replaced, not merged, so an empty info clears what was stored before.
// copyInfoMap keeps the order of entries and does nothing when both maps are the same object.
void KaloInfoPart::setInfo(const InfoMap& info) { KImage::copyInfoMap(store().renderInfo, info); }
void KaloInfoPart::getInfo(InfoMap& out) { KImage::copyInfoMap(out, store().renderInfo); }

namespace {
// The raw description lives inside the same shared store, so the rules for the other settings hold
// for it too.
KImage::RawImageDescription& raw() { return store().raw; }
}  // namespace

void RawImageSettingsPart::setBitsPerChannel(int bits) { raw().bitsPerChannel = bits; }
void RawImageSettingsPart::setWidth(int width) { raw().width = width; }
void RawImageSettingsPart::setHeight(int height) { raw().height = height; }
void RawImageSettingsPart::setPixelAspect(float aspect) { raw().pixelAspect = aspect; }
void RawImageSettingsPart::setRenderRegion(const RenderRegionInfo& region) { raw().renderRegion = region; }
void RawImageSettingsPart::setTileWidth(int width) { raw().tileWidth = width; }
void RawImageSettingsPart::setTileHeight(int height) { raw().tileHeight = height; }
void RawImageSettingsPart::setVariableTileSize(int variable) { raw().variableTileSize = variable; }
// Replaces the list; null leaves it empty. Only the callback pointers are copied, so the caller's
// table may go away afterwards, but the callbacks themselves must live as long as anyone uses the
// list. Nothing here deletes them.
void RawImageSettingsPart::setChannels(const Table<RegionChannelCallback*>* channels) {
  Table<RegionChannelCallback*>& table = raw().channels;
  table.setCount(0);
  if (!channels || channels == &table) return;
  table.setCount(channels->count());
  for (int i = 0; i < channels->count(); i++) table[i] = (*channels)[i];
}
void RawImageSettingsPart::setCameraInfo(const CameraInfo& camera) { raw().camera = camera; }
// Keeps the pointer alone, without copying pixels or taking over deletion. The region must outlive
// its use through getImageData, or be replaced here by null first.
void RawImageSettingsPart::setImageData(KLRegionData* data) { raw().imageData = data; }
int RawImageSettingsPart::getBitsPerChannel() { return raw().bitsPerChannel; }
int RawImageSettingsPart::getWidth() { return raw().width; }
int RawImageSettingsPart::getHeight() { return raw().height; }
float RawImageSettingsPart::getPixelAspect() { return raw().pixelAspect; }
// Points into the static store, so the address stays valid, but a later setRenderRegion changes
// what the holder sees. Copy the value to keep a snapshot.
const RenderRegionInfo* RawImageSettingsPart::getRenderRegion() { return &raw().renderRegion; }
int RawImageSettingsPart::getTileWidth() { return raw().tileWidth; }
int RawImageSettingsPart::getTileHeight() { return raw().tileHeight; }
int RawImageSettingsPart::getVariableTileSize() { return raw().variableTileSize; }
const Table<RegionChannelCallback*>* RawImageSettingsPart::getChannels() { return &raw().channels; }
const CameraInfo* RawImageSettingsPart::getCameraInfo() { return &raw().camera; }
KLRegionData* RawImageSettingsPart::getImageData() { return raw().imageData; }
void RawImageSettingsPart::setSceneInfo(const SceneInfo& info) {
  // getSceneInfo hands out the stored object itself, so a caller may pass it straight back; the
  // check avoids assigning it to itself.
  if (&info != &raw().sceneInfo) raw().sceneInfo = info;
}
const SceneInfo* RawImageSettingsPart::getSceneInfo() { return &raw().sceneInfo; }

}  // namespace KUtils
