// What the backends read shader parameter values from at frame begin: one
// parameter after the other, each as its name and then its components.
#pragma once

namespace KUtils {

class ValueIteratorInterface {
 public:
  // The next component of the current parameter; both move on.
  virtual int nextInt() = 0;
  virtual float nextFloat() = 0;
  // The current parameter's name; *special is set for entries that are not
  // uniform values (and, before a texture component, for a parameter that
  // holds a texture).
  virtual const char* name(bool* special) = 0;
  virtual void* nextTexture() = 0;
  virtual bool hasMore() = 0;
  virtual bool isValid() = 0;
  // Passes over the current parameter.
  virtual void skip() = 0;
  virtual ~ValueIteratorInterface() = default;
};

}  // namespace KUtils
