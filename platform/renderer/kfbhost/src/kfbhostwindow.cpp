/*
 * Answers the history's calls from memory: the window keeps one settings record, and the listener
 * logs each event before passing settings text or the project path between its strings and the
 * window.
 */
#include "krender/kfbhostwindow.h"

#include <map>
#include <sstream>

namespace KaloRenderer {

int KFBHostWindow::loadHistorySettings(KFBHistory::HistorySettingsRecord* r) {
  if (!stored || !r) return 0;
  *r = record;
  return 1;
}

void KFBHostWindow::saveHistorySettings(const KFBHistory::HistorySettingsRecord* r) {
  if (!r) return;
  record = *r;
  stored = true;
}

namespace {
// Splits at the first '=', so "a=b=c" maps a to "b=c"; a repeated name keeps its last value.
std::map<std::string, std::string> values(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (const auto eq = line.find('='); eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  return out;
}
}  // namespace

int KFBHostListener::notify(int kind, int code, int a, int b) {
  // Recorded ahead of the checks, so count also sees events that get no answer.
  events.push_back({kind, code, a, b});
  if (!window || kind != 2) return 1;
  if (code == 9) window->setRenderSettings(renderSettings.c_str());
  if (code == 10) applied = window->getRenderSettings();
  if (code == 12) window->setProjectPath(projectPath.c_str());
  if (code == 11) {
    const auto saved = values(window->getRenderSettings()), now = values(renderSettings);
    std::string cells;
    // Names found only in renderSettings make no row: saved b=2 against b=3, c=4 gives just
    // "b\t2\t3\t".
    for (const auto& [name, value] : saved) {
      const auto it = now.find(name);
      if (it != now.end() && it->second == value) continue;
      // A name gone from renderSettings gets an empty third cell, keeping three cells a row.
      cells += name + "\t" + value + "\t" + (it == now.end() ? std::string() : it->second) + "\t";
    }
    window->setSettingsComparison(cells.c_str());
  }
  return 1;
}

int KFBHostListener::count(int kind, int code) const {
  int n = 0;
  for (const auto& e : events) n += e[0] == kind && e[1] == code;
  return n;
}

}  // namespace KaloRenderer
