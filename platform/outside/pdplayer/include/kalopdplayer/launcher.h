#pragma once
// A launcher of the image player stand-in for a caller that wants its
// report: the frame buffer starts the player with the attach arguments
// alone, so the report folder travels in a small script that starts the
// player with "--out FOLDER" in front of them. Set the script as the
// core's player path.
#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace KaloPDPlayer {

// A word the shell takes whole, whatever it holds.
inline std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// FOLDER/player.sh starting PLAYER (absolute) with --out FOLDER; the
// script's path, or empty when it could not be written.
inline std::string writeLauncher(const std::string& player, const std::string& folder) {
  const std::string path = folder + "/player.sh";
  const std::string text = "#!/bin/sh\nexec " + shellQuoted(player) + " --out " + shellQuoted(folder) + " \"$@\"\n";
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return std::string();
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !written || ::chmod(path.c_str(), 0700) != 0) {
    std::remove(path.c_str());
    return std::string();
  }
  return path;
}

}  // namespace KaloPDPlayer
