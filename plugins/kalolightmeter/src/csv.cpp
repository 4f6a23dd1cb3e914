// The light meter's CSV export: a header describing the measurement, the
// column titles, one line per grid point; CR LF line ends as the text
// mode of the platform writes them.
#include <cmath>
#include <cstdio>
#include <string>

#include "hostcontrols/hosthelpers.h"
#include "kutils/replacingfile.h"
#include "lightmeter.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/sunposition.h"
#include "win32/commdlg.h"
#include "win32/locale.h"
#include "win32/text.h"
#include "win32/ui.h"

namespace KaloLightMeter {

namespace {

// Halves upward.
long roundHalfUp(float v) { return long(std::floor(double(v) + 0.5)); }

std::u16string localeItem(LCTYPE item, int size) {
  std::u16string buf(std::size_t(size), u'\0');
  const int n = GetLocaleInfoW(GetSystemDefaultLCID(), item, buf.data(), size);
  buf.resize(n > 0 ? std::size_t(n - 1) : 0);
  return buf;
}

}  // namespace

std::string formatTime(float hours, float minutes, bool twelveHour) {
  // Each rounded on its own, as the sun's own panel shows them: 59.6
  // minutes are written as 60, not carried into the hour.
  const long h = roundHalfUp(hours), m = roundHalfUp(minutes);
  char b[32];
  if (twelveHour) {
    long h12 = ((h % 12) + 12) % 12;
    if (h12 == 0) h12 = 12;
    std::snprintf(b, sizeof b, "%.2ld:%.2ld %s", h12, m, ((h % 24) + 24) % 24 < 12 ? "AM" : "PM");
  } else {
    std::snprintf(b, sizeof b, "%.2ld:%.2ld", h, m);
  }
  return b;
}

std::string formatDate(float month, float day, float year, char16_t order) {
  const long mo = roundHalfUp(month), d = roundHalfUp(day), y = roundHalfUp(year);
  // A month the locale has no name for gives no date.
  if (mo < 1 || mo > 12) return "-";
  const std::string name = Utf16ToUtf8(localeItem(LCTYPE(LOCALE_SMONTHNAME1 + DWORD(mo - 1)), 80));
  char b[160];
  switch (order) {
    case u'0': std::snprintf(b, sizeof b, "%s %ld %ld", name.c_str(), d, y); break;
    case u'1': std::snprintf(b, sizeof b, "%ld %s %ld", d, name.c_str(), y); break;
    case u'2': std::snprintf(b, sizeof b, "%ld %s %ld", y, name.c_str(), d); break;
    default: return "-";
  }
  return b;
}

std::string LightMeter::csvText() {
  std::string location = "-", time = "-", date = "-";
  Tab<INode*> suns;
  const std::uint32_t filter[2] = {SUNPOSITION_CLASS_ID.PartA(), SUNPOSITION_CLASS_ID.PartB()};
  collectNodesByClass(suns, filter);
  ISunPosition* sun = nullptr;
  if (suns.Count() > 0 && suns[0])
    if (Object* base = suns[0]->FindBaseObject())
      sun = dynamic_cast<ISunPosition*>(base->GetInterface(SUNPOSITION_INTERFACE));
  if (sun) {
    location = sun->GetLocationName().ToUTF8();
    for (char& ch : location)
      if (ch == ',') ch = ' ';
    float month = 0, day = 0, year = 0, hours = 0, minutes = 0;
    sun->GetDate(month, day, year);
    const std::u16string order = localeItem(LOCALE_IDATE, 2);
    date = formatDate(month, day, year, order.empty() ? u'\0' : order[0]);
    sun->GetTimeOfDay(hours, minutes);
    const std::u16string clock = localeItem(LOCALE_ITIME, 2);
    time = formatTime(hours, minutes, !clock.empty() && clock[0] == u'0');
  }
  IParamBlock2* pb = pblock2;
  const MCHAR* rawName = pb ? pb->GetStr(kNodeName, 0) : nullptr;
  const std::string name = rawName ? MSTR(rawName).ToUTF8() : std::string();
  std::string out =
      "Name: " + name + ", Frame: 0, Location: " + location + ", Time: " + time + ", Date: " + date + " \r\n";
  out += "Position,\tDirect,\tIndirect,\tTotal,\tDaylight factor,\tPosX,\tPosY,\tPosZ\r\n";
  if (!pb) return out;
  const int n = pb->Count(kTotal);
  const int w = pb->GetInt(kWsegs), l = pb->GetInt(kLsegs);
  const float W = pb->GetFloat(kWidth), L = pb->GetFloat(kLength);
  auto entry = [&](ParamID id, int i) { return i < pb->Count(id) ? double(pb->GetFloat(id, 0, i)) : 0.0; };
  for (int i = 0; i < n; i++) {
    const Point3 p = gridPoint(i, w, l, W, L);
    char line[512];
    std::snprintf(line, sizeof line, "%d,\t%.1f,\t%.1f,\t%.1f,\t%.1f,\t%f,\t%f,\t%f\r\n", i, entry(kDirect, i),
                  entry(kIndirect, i), entry(kTotal, i), entry(kDaylight, i), double(p.x), double(p.y), double(p.z));
    out += line;
  }
  return out;
}

bool LightMeter::SaveCSV(const MCHAR* fileName, MSTR& error) {
  if (!fileName) return true;
  const std::string path = MSTR(fileName).ToUTF8();
  const std::string text = csvText();
  // The new text goes to a temporary beside the file, which takes its
  // place only once written whole.
  const std::string failure = KUtils::replaceFileContents(path, text.data(), text.size());
  if (failure.empty()) return true;
  // The script's error is the fixed text; why the file could not be had
  // goes to standard error with its name.
  std::fprintf(stderr, "KaloLightMeter: %s: %s\n", path.c_str(), failure.c_str());
  error = MSTR(u"Can't open the file for writing");
  return false;
}

void LightMeter::saveCSVWithDialog() {
  WCHAR file[255] = {0};
  OPENFILENAMEW ofn;
  static const WCHAR filter[] = u"*.csv\0*.csv\0";
  ofn.lpstrFilter = filter;
  ofn.lpstrFile = file;
  ofn.nMaxFile = 255;
  ofn.lpstrDefExt = u"csv";
  if (!GetSaveFileNameW(&ofn)) return;
  MSTR error;
  if (!SaveCSV(file, error)) MessageBoxW(nullptr, u"Can't open the file for writing", u"KaloLightMeter", MB_OK);
}

}  // namespace KaloLightMeter
