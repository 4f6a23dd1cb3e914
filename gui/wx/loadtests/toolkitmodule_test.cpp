// The toolkit backend loaded on demand (qxgui/toolkitmodule.h) by a program
// that links no toolkit, as a plug-in does: nothing of the toolkit is mapped
// until the first window is wanted, then the module's windows work; what is
// not the module is refused with a message naming the file.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "kalotest/runtimepaths.h"
#include "qxgui/genwnd.h"
#include "qxgui/toolkitmodule.h"
#include "win32/module.h"
#include "xvfb.h"

namespace {

std::string mappedFiles() {
  std::ifstream in("/proc/self/maps");
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

struct NoFocus : QX_GUI::HostFocusCallback {
  void keyboardTaken() override {}
  void keyboardReleased() override {}
};

struct Frame : QX_GUI::GenWnd {};

std::string folderFor(const std::string& name) {
  const std::string folder = ::testing::TempDir() + "kalo_toolkitmodule_" + name + "_" + std::to_string(getpid());
  mkdir(folder.c_str(), 0700);
  return folder;
}

void copyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
}

TEST(ToolkitModule, WhatIsNotTheModuleIsRefusedNamingTheFile) {
  // A library of the right form without the entry: the process's own
  // window stand-in.
  Dl_info own{};
  ASSERT_TRUE(dladdr(reinterpret_cast<void*>(&LoadLibraryA), &own) && own.dli_fname);
  struct Case {
    const char* name;
    const char* bytes;    // the file's content; null: no file
    bool library;         // the stand-in library copied instead
    const char* because;  // what the message says besides the file
  } cases[] = {
      {"missing", nullptr, false, "could not be loaded"},
      {"notalibrary", "not a library at all\n", false, "could not be loaded"},
      {"empty", "", false, "could not be loaded"},
      {"noentry", nullptr, true, "has no entry KaloGuiStartInHostThread"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = folderFor(c.name);
    const std::string file = folder + "/" + QX_GUI::kToolkitModuleFile;
    std::remove(file.c_str());
    if (c.bytes) std::ofstream(file, std::ios::binary) << c.bytes;
    if (c.library) copyFile(own.dli_fname, file);
    NoFocus focus;
    std::string error;
    // A trailing separator, and a backslash one, name the same folder.
    const std::string given = std::string(c.name) == "empty" ? folder + "\\" : folder;
    EXPECT_EQ(QX_GUI::startToolkitGui(given, nullptr, &focus, error), nullptr);
    EXPECT_NE(error.find(file), std::string::npos) << error;
    EXPECT_NE(error.find(c.because), std::string::npos) << error;
    std::remove(file.c_str());
    rmdir(folder.c_str());
  }
}

// The process-wide toolkit is started in a child of its own, so that the
// maps before hold what this program alone maps, whatever ran before.
TEST(ToolkitModule, TheToolkitIsMappedOnlyOnceAWindowIsWantedAndItsWindowsWork) {
  EXPECT_EXIT(
      {
        auto fail = [](const std::string& what) {
          std::fprintf(stderr, "%s\n", what.c_str());
          std::fflush(stderr);
          std::_Exit(1);
        };
        if (mappedFiles().find("libwx_") != std::string::npos) fail("the toolkit was mapped before any window");
        if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) WxTest::startXvfb();
        setenv("GDK_BACKEND", "x11", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        NoFocus focus;
        std::string error;
        GUIHandler* gui = QX_GUI::startToolkitGui(KALO_GUI_WX_MODULE_DIR, nullptr, &focus, error);
        if (!gui) fail("no toolkit: " + error);
        if (!error.empty()) fail("a started toolkit reported: " + error);
        if (mappedFiles().find("libwx_gtk3u_core") == std::string::npos) fail("the toolkit is not mapped");
        std::string again;
        if (QX_GUI::startToolkitGui(KALO_GUI_WX_MODULE_DIR, nullptr, &focus, again) != gui)
          fail("a second start gave another toolkit");
        Frame frame;
        if (frame.createNative(gui, nullptr, "Probe", 0x1 | 0x200, 0, 0, 10, 10, 200, 100) != 0 ||
            !frame.getNativeWindow())
          fail("the toolkit made no window");
        frame.destroyNative();
        std::fprintf(stderr, "toolkit up\n");
        std::fflush(stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "toolkit up");
}

}  // namespace
