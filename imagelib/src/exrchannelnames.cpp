/*
 * Finds free EXR names for the one to four components of a channel. Names that are already free
 * stay untouched and the result is false; otherwise all are renamed together, note tells why, and
 * the result is true. The list of taken names is only read, so the caller has to add the names
 * before claiming the next set.
 */
#include "exrchannelnames.h"

#include <algorithm>

namespace KImage {

namespace {

bool allFree(const std::string names[4], int count, const Imf::ChannelList& taken) {
  for (int k = 0; k < count; k++) {
    // ".R" is a component of a channel without a name.
    if (names[k].empty() || names[k][0] == '.' || taken.findChannel(names[k]) != nullptr) return false;
    for (int j = 0; j < k; j++)
      if (names[j] == names[k]) return false;
  }
  return true;
}

}  // namespace

bool claimChannelNames(std::string names[4], int count, const std::string& renderName, int index,
                       const Imf::ChannelList& taken, std::string& note) {
  // Keeps the index inside the arrays of four.
  count = std::clamp(count, 1, 4);
  if (allFree(names, count, taken)) return false;
  const bool unnamed = names[0].empty() || names[0][0] == '.';
  std::string stem, suffix[4];
  if (count == 1) {
    stem = names[0];
  } else {
    const std::size_t dot = names[0].rfind('.');
    stem = dot == std::string::npos ? std::string() : names[0].substr(0, dot);
    for (int k = 0; k < count; k++) {
      const std::size_t d = names[k].rfind('.');
      suffix[k] = d == std::string::npos ? names[k] : names[k].substr(d + 1);
      // Components under one name would never be free together.
      for (int j = 0; j < k; j++)
        if (suffix[j] == suffix[k]) suffix[k] += std::to_string(k);
    }
  }
  if (stem.empty()) {
    stem = renderName;
    // A dot would put the channel into another layer.
    std::replace(stem.begin(), stem.end(), '.', '_');
  }
  if (stem.empty()) stem = "unnamed" + std::to_string(index);
  std::string candidate[4];
  std::string chosen;
  // The set moves as a whole, so its components stay in one layer: if only "diffuse.G" is taken,
  // the result is "diffuse_2.R", "diffuse_2.G" and so on. The search ends because the list of
  // taken names is finite.
  for (int n = 1;; n++) {
    chosen = n == 1 ? stem : stem + "_" + std::to_string(n);
    for (int k = 0; k < count; k++) candidate[k] = count == 1 ? chosen : chosen + "." + suffix[k];
    if (allFree(candidate, count, taken)) break;
  }
  for (int k = 0; k < count; k++) names[k] = candidate[k];
  note = "Channel \"" + renderName + "\" is written to the EXR file as \"" + chosen +
         "\": " + (unnamed ? "it has no name." : "its name is taken by another channel.");
  return true;
}

}  // namespace KImage
