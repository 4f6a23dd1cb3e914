#pragma once
// The GUI layer's sizes: a UI scale, the font size, a size mode and base
// sizes in pixels that panels, toolbars, layouts and lists multiply by the
// scale. One per module that carries the layer, built on first use from
// KALO_KFB_UI_SCALE (float, never below 1), KALO_KFB_FONT_SIZE and
// KALO_KFB_SIZE_MODE (integers), read once then.
namespace QX_GUI {

class GuiMetrics {
 public:
  static GuiMetrics& instance();
  // A set read from the environment now (instance() is one of these).
  static GuiMetrics fromEnvironment();
  GuiMetrics() = default;

  int largeButtonSize() const { return scaled(m_largeButtonSize); }
  int smallButtonSize() const { return scaled(m_smallButtonSize); }
  int secondaryItemSize() const { return scaled(m_secondaryItemSize); }
  int spacingX() const { return scaled(m_spacingX); }
  int spacingY() const { return scaled(m_spacingY); }
  int wideItemSize() const { return scaled(m_wideItemSize); }
  int itemSize() const { return scaled(m_itemSize); }
  int margin() const { return scaled(m_margin); }
  int thumbnailWidth() const { return scaled(m_thumbnailWidth); }
  int sizeForKind(int kind) const { return scaled(m_panelWidth[kind == 1 ? 1 : kind == 2 ? 2 : 0]); }
  int panelWidthByFlag(int flag) const { return scaled(flag ? m_panelWidth[0] : m_altPanelWidth); }
  int scaledRatioSize() const { return static_cast<int>(static_cast<float>(thumbnailWidth()) * m_thumbnailAspect); }
  // The override when set, else the GUI font's size; one point less for
  // the small style (1).
  int fontSize(int style) const {
    const int size = m_fontSizeOverride ? m_fontSizeOverride : m_defaultFontSize;
    return style == 1 ? size - 1 : size;
  }
  float uiScale() const { return m_uiScale; }
  int sizeMode() const { return m_sizeMode; }
  float thumbnailAspect() const { return m_thumbnailAspect; }

  void setLargeButtonSize(int v) { m_largeButtonSize = v; }
  void setSmallButtonSize(int v) { m_smallButtonSize = v; }
  void setSecondaryItemSize(int v) { m_secondaryItemSize = v; }
  void setSpacingX(int v) { m_spacingX = v; }
  void setSpacingY(int v) { m_spacingY = v; }
  void setWideItemSize(int v) { m_wideItemSize = v; }
  void setItemSize(int v) { m_itemSize = v; }
  void setMargin(int v) { m_margin = v; }
  void setThumbnailWidth(int v) { m_thumbnailWidth = v; }
  void setPanelWidth(int kind, int v) {
    if (kind >= 0 && kind <= 2) m_panelWidth[kind] = v;
  }
  void setAltPanelWidth(int flag, int v) {
    if (flag == 0) m_altPanelWidth = v;
  }
  void setSizeMode(const int& mode) { m_sizeMode = mode; }
  void setThumbnailAspect(float v) { m_thumbnailAspect = v; }
  void setFontSizeOverride(int v) { m_fontSizeOverride = v; }
  void setDefaultFontSize(int v) { m_defaultFontSize = v; }
  // max(scale, 1); not-a-number gives 1 and the scale stops at maxUIScale,
  // so that no scaled size overflows an int.
  void setUIScale(float scale) { m_uiScale = scale >= 1.0f ? (scale <= maxUIScale ? scale : maxUIScale) : 1.0f; }
  static constexpr float maxUIScale = 100.0f;

 private:
  int scaled(int base) const { return static_cast<int>(static_cast<float>(base) * m_uiScale); }

  float m_uiScale = 1.0f;
  int m_defaultFontSize = 9;
  int m_fontSizeOverride = 0;
  int m_largeButtonSize = 30;
  int m_smallButtonSize = 20;
  int m_secondaryItemSize = 20;
  int m_spacingX = 2;
  int m_spacingY = 2;
  int m_wideItemSize = 40;
  int m_itemSize = 20;
  int m_margin = 5;
  int m_sizeMode = 0;
  int m_panelWidth[3] = {250, 270, 335};
  int m_altPanelWidth = 300;
  int m_thumbnailWidth = 104;
  float m_thumbnailAspect = 0.56f;
};

// The layer-wide style mode (0 at load): how new native windows are
// coloured, and what GUIHandler::getStyleMode derives.
void setStyleModeSetting(const int& mode);
int styleModeSetting();

// Windows of the layer may dock.
int canDock();
// The layer-wide native-look query: 0, callers draw their own.
int returnZero();

}  // namespace QX_GUI
