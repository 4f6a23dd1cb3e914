/*
 * Process-wide display settings are kept here: metrics read from the environment once, on first
 * use, and a style mode that can change at any time.
 */
#include "qxgui/guimetrics.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace QX_GUI {

GuiMetrics GuiMetrics::fromEnvironment() {
  GuiMetrics m;
  float scale = 1.0f;
  if (const char* s = std::getenv("KALO_KFB_UI_SCALE"))
    if (std::sscanf(s, "%f", &scale) != 1) scale = 1.0f;
  m.setUIScale(scale);
  int v = 0;
  if (const char* s = std::getenv("KALO_KFB_FONT_SIZE"))
    if (std::sscanf(s, "%i", &v) == 1) m.m_fontSizeOverride = v;
  v = 0;
  if (const char* s = std::getenv("KALO_KFB_SIZE_MODE"))
    if (std::sscanf(s, "%i", &v) == 1) m.m_sizeMode = v;
  return m;
}

GuiMetrics& GuiMetrics::instance() {
  static GuiMetrics metrics = fromEnvironment();
  return metrics;
}

namespace {
// Relaxed access is enough because the value stands alone and no other data is published through
// it.
std::atomic<int> styleMode{0};
}

void setStyleModeSetting(const int& mode) { styleMode.store(mode, std::memory_order_relaxed); }
int styleModeSetting() { return styleMode.load(std::memory_order_relaxed); }

int canDock() { return 1; }
int returnZero() { return 0; }

}  // namespace QX_GUI
