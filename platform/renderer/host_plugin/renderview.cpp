/*
 * Keeps one render view for the whole process behind a mutex: setRenderView() stores a copy, or
 * clears it when given null, and getRenderView() copies it out while one is set.
 */
#include "krender/renderview.h"

#include <mutex>

namespace KUtils {

namespace {
std::mutex& viewLock() {
  static std::mutex m;
  return m;
}
KaloRenderView& theView() {
  static KaloRenderView v;
  return v;
}
bool& haveView() {
  static bool b = false;
  return b;
}
}  // namespace

bool getRenderView(KaloRenderView& out) {
  std::lock_guard<std::mutex> g(viewLock());
  if (!haveView()) return false;
  out = theView();
  return true;
}

void setRenderView(const KaloRenderView* view) {
  std::lock_guard<std::mutex> g(viewLock());
  haveView() = view != nullptr;
  theView() = view ? *view : KaloRenderView();
}

}  // namespace KUtils
