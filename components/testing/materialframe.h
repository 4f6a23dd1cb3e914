#pragma once
// A fixture around one material in a render: the material as its
// descriptor makes it, its first parameter block and a render core with a
// given number of threads. begin() does what a render does before shading
// (update, render begin); the tear-down ends the render and deletes the
// material, so every test leaves the pools empty.
#include <gtest/gtest.h>

#include "kalo/core.h"
#include "max/params/iparamb2.h"

namespace KaloMaterialsTesting {

template <class M>
class MaterialFrame : public ::testing::Test {
 protected:
  MaterialFrame(M* (*make)(), int threads) : make(make), threads(threads) {}
  void SetUp() override {
    m = make();
    pb = m->GetParamBlock(0);
    core.setNumThreads(threads);
  }
  void TearDown() override {
    m->renderEnd(&core);
    m->DeleteMe();
  }
  void begin() {
    Interval v = FOREVER;
    m->Update(0, v);
    m->renderBegin(0, &core);
  }
  M* m = nullptr;
  IParamBlock2* pb = nullptr;
  KUtils::KaloCore core;

 private:
  M* (*make)();
  int threads;
};

}  // namespace KaloMaterialsTesting
