// An environment variable set (or unset, for a null value) for the life of
// one object, then put back as it was: tests that change what the code
// under test reads from the environment leave the next test's alone.
#ifndef KALOTEST_SCOPEDENV_H
#define KALOTEST_SCOPEDENV_H

#include <cstdlib>
#include <string>

namespace KaloTest {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name(name) {
    if (const char* old = std::getenv(name)) saved = old, hadOld = true;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (hadOld)
      setenv(name.c_str(), saved.c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name, saved;
  bool hadOld = false;
};

}  // namespace KaloTest

#endif
