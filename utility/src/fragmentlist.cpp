// The list operations of the renderer's fragment list type.
#include "kalo/fragment.h"
#include "kutils/fragmentmanager.h"

namespace KUtils {

// For callers that don't care whether the fragment is new.
Fragment* FragmentList::getFragment(int fragmentID) {
  int found;
  return getFragment(fragmentID, &found);
}

// Searches by ID and appends a new fragment if none matches. A result with *found at 0 is
// therefore new, while null means there is no manager or it supplied none.
Fragment* FragmentList::getFragment(int fragmentID, int* found) {
  *found = 0;
  Fragment* last = nullptr;
  for (Fragment* f = first; f; f = f->next) {
    if (f->getID() == fragmentID) {
      *found = 1;
      return f;
    }
    last = f;
  }
  if (!manager) return nullptr;
  Fragment* f = manager->newFragment();
  if (!f) return nullptr;
  f->next = nullptr;
  f->setID(fragmentID);
  if (last)
    last->next = f;
  else
    first = f;
  return f;
}

// Does not search first, so an ID can occur twice; getFragment() then returns the one pushed last.
Fragment* FragmentList::pushFragment(int fragmentID) {
  if (!manager) return nullptr;
  Fragment* f = manager->newFragment();
  if (!f) return nullptr;
  f->next = first;
  f->setID(fragmentID);
  first = f;
  return f;
}

void FragmentList::addList(const FragmentList& src, float w) {
  const float weight[3] = {w, w, w};
  for (Fragment* s = src.first; s; s = s->next) {
    // IDs missing here are created on the way, so this list ends up with the source's IDs as long
    // as the manager supplies fragments.
    Fragment* d = getFragment(s->getID());
    if (d) d->accumulate(*s, weight, 0);
  }
}

void FragmentList::scale(float w) {
  const float weight[3] = {w, w, w};
  for (Fragment* f = first; f; f = f->next) f->scale(weight, 0);
}

void FragmentList::setColor(const float color[3]) {
  for (Fragment* f = first; f; f = f->next) f->setColor(color);
}

void FragmentList::applyColorMapping(ColorMapper* mapper, int mode, double x, void* context) {
  for (Fragment* f = first; f; f = f->next) f->applyColorMapping(mapper, mode, x, context);
}

void FragmentList::releaseAll() {
  if (!manager) return;
  Fragment* f = first;
  first = nullptr;
  while (f) {
    // The link is read before the fragment goes back to the manager, which may reuse it.
    Fragment* next = f->next;
    manager->deleteFragment(f);
    f = next;
  }
}

// Fragments must be returned before the manager is forgotten; without one they are merely
// unlinked.
void FragmentList::reset() {
  if (manager) releaseAll();
  manager = nullptr;
  first = nullptr;
}

}  // namespace KUtils
