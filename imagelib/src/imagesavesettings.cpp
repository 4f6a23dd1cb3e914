#include "kimage/imagesavesettings.h"

#include <vector>

namespace KImage {

ImageSaveSettings& imageSaveSettings() {
  static ImageSaveSettings store;
  return store;
}

void copyInfoMap(InfoMap& target, const InfoMap& source) {
  if (&target == &source) return;
  // A chain takes new entries at its head, so inserting the pairs last
  // first rebuilds every chain in the source's order.
  std::vector<InfoMap::Iterator> pairs;
  for (InfoMap::Iterator it = source.begin(); it != source.end(); ++it) pairs.push_back(it);
  target.clear();
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) target.insertAt(**it, (*it)->value);
}

}  // namespace KImage
