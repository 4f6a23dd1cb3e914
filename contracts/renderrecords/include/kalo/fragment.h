#pragma once
// The renderer's fragment record: what one surface contribution left in one
// pixel. The core only knows this base; the concrete fragment (built-in
// channel values plus the per-channel data block laid out by the region that
// owns it) comes from the utility library. Fragments of one pixel form a
// singly linked FragmentList whose fragments are made and taken back by a
// FragmentManager (the output region).
//
// The operations are in the renderer's slot order; keep it when adding.
// Fragments live in pool blocks and are never deleted through this base, so
// the destructor is protected and not virtual (it would shift every slot).
#include <cstdint>

namespace KUtils {

class ColorMapper;
class FragmentManager;

// Identifiers with a fixed meaning to the region data.
constexpr int kFragmentIDSum = -2;     // the pixel's sum fragment
constexpr int kFragmentIDIgnore = -3;  // never picked as the front fragment

class Fragment {
 public:
  Fragment* next = nullptr;
  std::int32_t id = 0;

  virtual int getID() const = 0;
  virtual void setID(int id) = 0;
  // Adds other into this fragment: mode 0 weighted sum, other modes
  // front-to-back composite (other lies behind this fragment).
  virtual void accumulate(const Fragment& other, const float weight[3], int mode) = 0;
  virtual void scale(const float weight[3], int arg) = 0;
  virtual void setColor(const float color[3]) = 0;
  // Per-channel data by index into the owning region's channel table.
  virtual void getValueByIndex(int index, void* out) const = 0;
  virtual void setValueByIndex(int index, const void* value) = 0;
  virtual void* getValuePtrByIndex(int index) = 0;
  // Values by render-channel alias (1..10 are the built-in channels).
  virtual void getValue(int alias, void* out) const = 0;
  virtual void setValue(int alias, const void* value) = 0;
  virtual void* getValuePtr(int alias) = 0;
  virtual void clear(int mode) = 0;
  virtual void applyColorMapping(ColorMapper* mapper, int mode, double x, void* context) = 0;
  // Colour (3 floats) and alpha (1 float) of the fragment.
  virtual void getResult(float out[4]) const = 0;

 protected:
  Fragment() = default;
  Fragment(const Fragment&) = default;
  Fragment& operator=(const Fragment&) = default;
  ~Fragment() = default;
};

// The fragments of one pixel, in list order. The list does not own its
// fragments: releaseAll hands them back to the manager. The list operations
// are implemented by the utility library (kalo_utility).
class FragmentList {
 public:
  FragmentManager* manager = nullptr;
  Fragment* first = nullptr;

  FragmentList() = default;

  void init(FragmentManager* m) {
    manager = m;
    first = nullptr;
  }
  FragmentManager* getManager() const { return manager; }
  Fragment* getFirst() const { return first; }

  // The fragment of this id; appended at the tail from the manager when the
  // list has none. Null without a manager or when it gives no fragment.
  Fragment* getFragment(int id);
  Fragment* getFragment(int id, int* found);
  // A new fragment of this id in front of the list (null when none is had).
  Fragment* pushFragment(int id);
  // Accumulates every fragment of src, weighted by w, into the fragment of
  // the same id in this list.
  void addList(const FragmentList& src, float w);
  void scale(float w);
  void setColor(const float color[3]);
  void applyColorMapping(ColorMapper* mapper, int mode, double x, void* context);
  // Hands every fragment back to the manager, first to last.
  void releaseAll();
  void reset();
};

}  // namespace KUtils
