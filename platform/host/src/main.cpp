// kalohost<year>: a headless stand-in for the 3D host application. Loads the
// deliverables of its host version, creates and edits their objects, saves
// scenes in the stand-in's scene format and loads them back.
#include <malloc.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kalohost/host.h"
#if KALO_HAVE_RENDERER
#include "krender/rendererclass.h"
#endif
#include "kutils/systemreport.h"
#include "max/core/hostversion.h"
#include "max/shading/testshadecontext.h"

namespace {
using namespace kalohost;

// Each of the eight lines takes the host version once, so a line added here needs another
// KALO_HOST_VERSION in the arguments. The text goes to stderr, keeping stdout for results.
void usage() {
  std::fprintf(stderr,
               "usage: kalohost%d list  [FOLDER]\n"
               "       kalohost%d demo  [FOLDER]\n"
               "       kalohost%d build FOLDER SCENE.json OUT.kscn   create, set, save; prints the scene\n"
               "       kalohost%d load  FOLDER IN.kscn               load; prints the scene\n"
               "       kalohost%d dump  FOLDER IN.kscn FRAME         load; prints the scene at a frame\n"
               "       kalohost%d transforms FOLDER IN.kscn FRAME... load; prints each node's transform at the frames\n"
               "       kalohost%d render [FOLDER] SCENE.json -o IMAGE  renders with the renderer stand-in\n"
               "       kalohost%d script [FOLDER] SCENE.json CALLS.txt  renders, then runs the file's script calls\n",
               KALO_HOST_VERSION, KALO_HOST_VERSION, KALO_HOST_VERSION, KALO_HOST_VERSION, KALO_HOST_VERSION,
               KALO_HOST_VERSION, KALO_HOST_VERSION, KALO_HOST_VERSION);
}

// Names just the kinds told apart in the listings; any other superclass, lights and geometry
// included, is shown as "object".
const char* superName(SClass_ID s) {
  switch (s) {
    case MATERIAL_CLASS_ID: return "material";
    case TEXMAP_CLASS_ID: return "texture map";
    case RENDERER_CLASS_ID: return "renderer";
    default: return "object";
  }
}

// Loads a folder's modules into `loader` and returns the count LoadFolder gives. Messages about
// modules for another host version are counted and, unless `quiet`, summed up in one line; the
// others go to stderr one by one. A module that fails to load does not stop the command.
int load(PluginLoader& loader, const std::string& dir, bool quiet) {
  std::vector<std::string> messages;
  const int n = loader.LoadFolder(dir, messages);
  int otherVersions = 0;
  for (const auto& m : messages) {
    // The kind of message is told by its wording, so this text must stay in step with the one the
    // loader produces.
    if (m.find("built for another host version") != std::string::npos)
      ++otherVersions;
    else
      std::fprintf(stderr, "kalohost: %s\n", m.c_str());
  }
  if (!quiet && otherVersions) std::printf("  skipped %d module(s) built for other host versions\n", otherVersions);
  return n;
}

int list(const std::string& dir) {
  PluginLoader loader;
  std::printf("kalohost%d: plug-in folder %s\n", KALO_HOST_VERSION, dir.c_str());
  load(loader, dir, false);
  for (const auto& m : loader.Modules()) {
    std::printf("  %-28s \"%s\", %zu class(es), version 0x%08X\n", m.name.c_str(), m.description.ToUTF8().c_str(),
                m.classes.size(), static_cast<unsigned>(m.version));
    for (ClassDesc* cd : m.classes)
      std::printf("    %-24s %-12s (0x%08x, 0x%08x)\n", MSTR(cd->ClassName()).ToUTF8().c_str(),
                  superName(cd->SuperClassID()), static_cast<unsigned>(cd->ClassID().PartA()),
                  static_cast<unsigned>(cd->ClassID().PartB()));
  }
  return 0;
}

// The renderer's classes (its own light among them), for the scenes that
// name them: entered before the plug-ins load, gone after they unload.
struct RendererClasses {
#if KALO_HAVE_RENDERER
  // The result is kept so that the destructor undoes only a registration made by this object.
  // Without the renderer the struct is empty, and callers can declare it either way.
  RendererClasses() : registered(KUtils::RegisterKaloRenderer()) {}
  ~RendererClasses() {
    if (registered) KUtils::UnregisterKaloRenderer();
  }
  bool registered;
#endif
};

// Returns 0 when the scene was built and saved, 1 otherwise. Locals are destroyed in reverse
// order, so `renderer` is declared before `loader` to outlive it, on the early return as well.
int build(const std::string& dir, const std::string& jsonPath, const std::string& out) {
  RendererClasses renderer;
  PluginLoader loader;
  load(loader, dir, true);
  std::string text;
  if (const std::string err = ReadFile(jsonPath, text); !err.empty()) {
    std::fprintf(stderr, "kalohost: %s\n", err.c_str());
    return 1;
  }
  int rc = 0;
  {
    // The scene has a block of its own so that it is gone before UnloadAll: its objects come from
    // plug-in classes, and destroying them runs code that lives in the modules.
    Scene scene;
    scene.SetDescriptionFolder(FolderOf(jsonPath));
    std::string err = BuildScene(scene, text);
    // Saving is tried only after a successful build, and the dump is printed only after a
    // successful save, so output on stdout means that the file was written.
    if (err.empty()) err = SaveScene(scene, out);
    if (!err.empty()) {
      std::fprintf(stderr, "kalohost: %s: %s\n", jsonPath.c_str(), err.c_str());
      rc = 1;
    } else {
      std::fputs(DumpScene(scene).c_str(), stdout);
    }
  }
  loader.UnloadAll();
  return rc;
}

// `frame` empty: time 0; else a frame number (fractions allowed) at the
// loaded scene's frame rate.
int loadCmd(const std::string& dir, const std::string& in, const std::string& frame = std::string()) {
  double f = 0.0;
  if (!frame.empty()) {
    char* end = nullptr;
    f = std::strtod(frame.c_str(), &end);
    // The whole argument has to be a number: "12.5" passes, while "abc" stops at its first
    // character and "12x" leaves a rest. The negated comparison also refuses "nan" and "inf",
    // which strtod accepts. The check comes before any plug-in is loaded.
    if (end == frame.c_str() || *end || !(std::fabs(f) < 1.0e7)) {
      std::fprintf(stderr, "kalohost: \"%s\" is no frame number\n", frame.c_str());
      return 2;
    }
  }
  RendererClasses renderer;
  PluginLoader loader;
  load(loader, dir, true);
  int rc = 0;
  {
    Scene scene;
    std::vector<std::string> repaired;
    const std::string err = LoadScene(scene, in, &repaired);
    // Repairs are reported whether or not the load succeeded; they are notes and do not change the
    // exit code.
    for (const std::string& m : repaired) std::fprintf(stderr, "kalohost: %s: %s\n", in.c_str(), m.c_str());
    if (!err.empty()) {
      std::fprintf(stderr, "kalohost: %s: %s\n", in.c_str(), err.c_str());
      rc = 1;
    } else {
      // Worked out only after loading, because the ticks per frame depend on the scene's frame
      // rate. At 30 frames a second a frame has 160 ticks, so frame 12.5 is tick 2000. An empty
      // `frame` leaves f at 0 and gives tick 0.
      const TimeValue t = static_cast<TimeValue>(std::lround(f * GetCOREInterface()->GetTicksPerFrame()));
      if (!frame.empty()) std::printf("time %d (frame %s)\n", static_cast<int>(t), frame.c_str());
      std::fputs(DumpScene(scene, t).c_str(), stdout);
    }
  }
  loader.UnloadAll();
  return rc;
}

// Each node of the hierarchy (in tree order) at each frame: where its pivot
// is, where its object's origin is, and its axes.
int transformsCmd(const std::string& dir, const std::string& in, const std::vector<std::string>& frames) {
  std::vector<double> fs;
  // All frames are parsed before anything is loaded, so one bad argument ends the command with 2
  // and no partial table.
  for (const std::string& f : frames) {
    char* end = nullptr;
    const double v = std::strtod(f.c_str(), &end);
    if (end == f.c_str() || *end || !(std::fabs(v) < 1.0e7)) {
      std::fprintf(stderr, "kalohost: \"%s\" is no frame number\n", f.c_str());
      return 2;
    }
    fs.push_back(v);
  }
  PluginLoader loader;
  load(loader, dir, true);
  int rc = 0;
  {
    Scene scene;
    const std::string err = LoadScene(scene, in);
    if (!err.empty()) {
      std::fprintf(stderr, "kalohost: %s: %s\n", in.c_str(), err.c_str());
      rc = 1;
    } else {
      std::vector<INode*> nodes;
      std::vector<INode*> todo;
      if (INode* root = scene.RootNodeIfAny()) todo.push_back(root);
      while (!todo.empty()) {
        INode* n = todo.front();
        todo.erase(todo.begin());
        if (!n->IsRootNode()) nodes.push_back(n);
        for (int i = 0; i < n->NumberOfChildren(); ++i) todo.push_back(n->GetChildNode(i));
      }
      std::printf("%zu node(s), %d frames a second\n", nodes.size(), GetCOREInterface()->GetFrameRate());
      for (double f : fs) {
        const TimeValue t = static_cast<TimeValue>(std::lround(f * GetCOREInterface()->GetTicksPerFrame()));
        std::printf("frame %g (tick %d)\n", f, static_cast<int>(t));
        for (INode* n : nodes) {
          const Matrix3 tm = n->GetNodeTM(t);
          // The node matrix places the pivot, and the object matrix adds the object's offset from
          // it, so the two positions differ when the pivot has been moved. Rows 0 and 2 are the x
          // and z axes; they are not normalized, so their lengths show the scale.
          const Point3 p = tm.GetTrans(), o = n->GetObjectTM(t).GetTrans(), x = tm.GetRow(0), z = tm.GetRow(2);
          std::printf(
              "  %-12s pivot (%8.3f, %8.3f, %8.3f)  object (%8.3f, %8.3f, %8.3f)  x (%6.3f, %6.3f, %6.3f)  z (%6.3f, "
              "%6.3f, %6.3f)\n",
              MSTR(n->GetName()).ToUTF8().c_str(), p.x, p.y, p.z, o.x, o.y, o.z, x.x, x.y, x.z, z.x, z.y, z.z);
        }
      }
    }
  }
  loader.UnloadAll();
  return rc;
}

// A round trip over the loaded classes: create one object of each public class, save them, clear
// the scene, load the file and compare text dumps from before and after. A class that cannot be
// created sets the result to 1, but the rest still run.
int demo(const std::string& dir) {
  KUtils::printSystemInfo(nullptr);
  std::printf("kalohost%d (host version word 0x%08X), plug-in folder %s\n", KALO_HOST_VERSION,
              static_cast<unsigned>(VERSION_3DSMAX), dir.c_str());
  PluginLoader loader;
  load(loader, dir, false);
  int rc = 0;
  {
    Scene scene;
    int classes = 0;
    for (const auto& m : loader.Modules()) {
      std::printf("  %s \"%s\"\n", m.name.c_str(), m.description.ToUTF8().c_str());
      for (ClassDesc* cd : m.classes) {
        ++classes;
        // Classes that are not public are counted in the total but not created on their own.
        if (!cd->IsPublic()) continue;
        // Create returns an untyped pointer, and dynamic_cast cannot start from void*. It is
        // therefore first taken as the Animatable it stands for and then tested; a null result
        // gives a null `obj`, reported below.
        auto* obj = dynamic_cast<ReferenceTarget*>(static_cast<Animatable*>(cd->Create(FALSE)));
        const std::string name = MSTR(cd->ClassName()).ToUTF8();
        if (!obj) {
          std::printf("    %-24s could not be created\n", name.c_str());
          rc = 1;
          continue;
        }
        if (auto* mb = dynamic_cast<MtlBase*>(obj)) mb->SetName(MSTR::FromUTF8(name));
        scene.Add(MSTR::FromUTF8(name), obj);
        std::printf("    created %-24s %s with %d parameter block(s)\n", name.c_str(), superName(cd->SuperClassID()),
                    obj->NumParamBlocks());
      }
    }
    char path[] = "/tmp/kalohost-demo-XXXXXX";
    // mkstemp creates the file under a unique name and opens it. Only the name is needed, as
    // SaveScene is given a path, so the descriptor is closed at once.
    const int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    // Taken before the save, while the created objects still exist; after Clear this text is all
    // that remains to compare with.
    const std::string before = DumpScene(scene);
    std::string err = fd >= 0 ? SaveScene(scene, path) : std::string("cannot make a temporary file");
    // Opened at its end, so the read position is the file's size.
    std::ifstream sz(path, std::ios::binary | std::ios::ate);
    const long bytes = sz ? static_cast<long>(sz.tellg()) : 0;
    if (err.empty()) {
      std::printf("  saved %d object(s) of %d class(es) to %s (%ld bytes)\n", scene.Count(), classes, path, bytes);
      // Emptied first, so that what is compared afterwards can only have come from the file.
      scene.Clear();
      err = LoadScene(scene, path);
    }
    if (!err.empty()) {
      std::printf("  FAILED: %s\n", err.c_str());
      rc = 1;
    } else {
      const std::string after = DumpScene(scene);
      const size_t objects = CollectObjects(scene).size();
      if (after == before) {
        std::printf("  reloaded %d scene object(s), %zu object(s) in all: every parameter and reference is equal\n",
                    scene.Count(), objects);
        // Each material and map once under a neutral context of this host:
        // what a scanline render would see (the suite's own shade black).
        for (int i = 0; i < scene.Count(); ++i) {
          // A fresh context for each entry, so that the output of one material does not carry over
          // into the next.
          TestShadeContext sc;
          auto* base = dynamic_cast<MtlBase*>(scene.GetReference(i));
          if (!base) continue;
          Interval valid = FOREVER;
          // Materials and maps prepare their values for a time in Update, so it has to come before
          // Shade or EvalColor. `valid` starts as FOREVER for Update to narrow; the result is not
          // needed here.
          base->Update(0, valid);
          // A material leaves its colour in the context's `out`, whereas a map returns it, hence
          // the two branches.
          if (auto* mtl = dynamic_cast<Mtl*>(base)) {
            mtl->Shade(sc);
            std::printf("    %-24s shades (%g, %g, %g)\n", scene.NameAt(i).ToUTF8().c_str(), sc.out.c.r, sc.out.c.g,
                        sc.out.c.b);
          } else if (auto* map = dynamic_cast<Texmap*>(base)) {
            const AColor c = map->EvalColor(sc);
            std::printf("    %-24s evaluates (%g, %g, %g, %g)\n", scene.NameAt(i).ToUTF8().c_str(), c.r, c.g, c.b, c.a);
          }
        }
      } else {
        std::printf("  FAILED: the reloaded scene differs\n--- saved\n%s--- loaded\n%s", before.c_str(), after.c_str());
        rc = 1;
      }
    }
    // Reached on success and failure alike, so the temporary file does not stay behind after a
    // failed save or load.
    std::remove(path);
  }
  loader.UnloadAll();
  return rc;
}
}  // namespace

// The renderer's commands (render_command.cpp).
int renderCommand(int argc, char** argv, const char* defaultFolder);
int renderDemo(const char* folder);
int scriptCommand(int argc, char** argv, const char* defaultFolder);

int main(int argc, char** argv) {
  // Blocks of a megabyte and more are mapped on their own and given back
  // when freed. Left to itself the allocator raises that bound to the size
  // of the largest block freed so far (tens of megabytes, after a plug-in's
  // build temporaries go), and the later blocks of the render then come
  // from heaps that keep what is freed: a render's memory would stay at its
  // build's peak.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  if (argc < 2) {
    usage();
    return 2;
  }
  const std::string cmd = argv[1];
  // The folder may be left out for "list" and "demo", which then use the built-in one. The
  // renderer's commands get the raw arguments and the default folder instead, because their
  // optional FOLDER comes before other arguments.
  const std::string dir = argc > 2 ? argv[2] : KALO_PLUGIN_DIR;
  if (cmd == "list") return list(dir);
  if (cmd == "demo") {
    const int rc = demo(dir);
    const int rendered = renderDemo(dir.c_str());
    // The render part runs even when the first part failed. The first failure decides the exit
    // code: 0 and 1 give 1, while 1 and anything give 1.
    return rc ? rc : rendered;
  }
  if (cmd == "render") return renderCommand(argc, argv, KALO_PLUGIN_DIR);
  if (cmd == "script") return scriptCommand(argc, argv, KALO_PLUGIN_DIR);
  // The count includes the program and the command, so "build" with its three arguments makes 5. A
  // known command with the wrong number of arguments matches none of these tests and ends at the
  // usage text with 2, like an unknown one.
  if (cmd == "build" && argc == 5) return build(argv[2], argv[3], argv[4]);
  if (cmd == "load" && argc == 4) return loadCmd(argv[2], argv[3]);
  if (cmd == "dump" && argc == 5) return loadCmd(argv[2], argv[3], argv[4]);
  // Everything from the fifth entry on is a frame, and at least one is required.
  if (cmd == "transforms" && argc >= 5)
    return transformsCmd(argv[2], argv[3], std::vector<std::string>(argv + 4, argv + argc));
  usage();
  return 2;
}
