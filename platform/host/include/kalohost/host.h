#pragma once
// The headless host's runtime: plug-in loading, the scene and its file,
// scene descriptions and a text dump for comparisons.
#include <cstdint>
#include <string>
#include <vector>

#include "max/max.h"

namespace kalohost {

struct LoadedModule {
  std::string path;
  std::string name;  // file name
  HMODULE handle = nullptr;
  MSTR description;
  ULONG version = 0;
  std::vector<ClassDesc*> classes;
};

// Loads deliverables like the host application: attach, LibInitialize, the
// class descriptors into the class directory; unloads in reverse order.
class PluginLoader {
 public:
  ~PluginLoader();
  // Every deliverable (.dlt .dlo .dlr .dlm .dlv .dlx .dlu) in `dir`, in name
  // order, then those of `dir/<this host's year>/` and of every
  // `dir/<folder>/<this host's year>/` (the builds of a deliverable whose
  // every build has one file name). Returns
  // the number loaded; problems are added to `messages`.
  int LoadFolder(const std::string& dir, std::vector<std::string>& messages);
  bool LoadModule(const std::string& path, std::vector<std::string>& messages);
  void UnloadAll();
  const std::vector<LoadedModule>& Modules() const { return modules_; }

 private:
  std::vector<LoadedModule> modules_;
};

// The scene: named top-level objects, held as references of the scene.
// Its node hierarchy hangs under a root node, made on first use (the
// reference after the named objects).
class Scene : public ReferenceMaker {
 public:
  ~Scene() override;
  SClass_ID SuperClassID() override { return REF_MAKER_CLASS_ID; }
  int NumRefs() override { return static_cast<int>(roots_.size()) + (root_ ? 1 : 0); }
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle t) override;
  // False when the name is taken or holds a NUL (a name is read as a
  // NUL-ended text everywhere it is shown or looked up).
  bool Add(const MSTR& name, ReferenceTarget* obj);
  ReferenceTarget* Find(const MSTR& name) const;
  int Count() const { return static_cast<int>(roots_.size()); }
  const MSTR& NameAt(int i) const { return roots_[static_cast<size_t>(i)].name; }
  // Drops every object (deleted when nothing else references them); the
  // node tree goes with the scene whatever references its nodes.
  void Clear();
  // The root of the node hierarchy (made when there is none yet); the core
  // interface answers it while the scene lives.
  INode* RootNode();
  INode* RootNodeIfAny() const { return root_; }
  // The scene loader: the file's root node (the scene holds it).
  void SetRootNode(INode* root);
  // A node of the hierarchy by name (the first in tree order), or null.
  INode* FindNode(const MSTR& name) const;
  // The folder of the description the scene is built from: its relative
  // file names are of that folder (empty: they are kept as written).
  void SetDescriptionFolder(const std::string& folder) { descriptionFolder_ = folder; }
  const std::string& DescriptionFolder() const { return descriptionFolder_; }

 private:
  struct Root {
    MSTR name;
    ReferenceTarget* obj = nullptr;
  };
  std::vector<Root> roots_;
  INode* root_ = nullptr;
  std::string descriptionFolder_;
};

// The stand-in's own scene file ("KSCN", versioned, chunked). Save gives an
// empty error on success and replaces the file only once the whole scene is
// written; Load fills `scene` only when the whole file is sound, and
// otherwise leaves it empty with an error that names the object. What a
// successful load repaired (a value out of its range) is added to
// `messages`.
std::string SaveScene(Scene& scene, const std::string& path);
std::string SaveSceneToBytes(Scene& scene, std::vector<unsigned char>& bytes);
std::string LoadScene(Scene& scene, const std::string& path, std::vector<std::string>* messages = nullptr);
std::string LoadSceneFromBytes(Scene& scene, const std::vector<unsigned char>& bytes,
                               std::vector<std::string>* messages = nullptr);

// The whole of a file. Empty on success, else why it could not be read
// (naming the file).
// Only regular files are read (a pipe or a device is refused, never waited
// on), and no more than the file held when opened.
std::string ReadFile(const std::string& path, std::vector<unsigned char>& bytes);
std::string ReadFile(const std::string& path, std::string& text);
// Ranges of a file, for a reader that needs a few parts of a large one:
// opened as ReadFile opens (regular files only, never waited on), each
// range checked against the size the file had when opened.
class FileParts {
 public:
  explicit FileParts(const std::string& path);
  ~FileParts();
  FileParts(const FileParts&) = delete;
  FileParts& operator=(const FileParts&) = delete;
  bool isOpen() const { return fd >= 0; }
  std::uint64_t size() const { return bytes; }
  // The `length` bytes at `offset` into `out`; false (and `out` empty) when
  // they do not all lie in the file or cannot be read.
  bool read(std::uint64_t offset, std::uint64_t length, std::vector<unsigned char>& out) const;

 private:
  int fd = -1;
  std::uint64_t bytes = 0;
};
// Replaces (or makes) the file at `path` with `bytes`, written beside it and
// renamed over it when complete: a failed write leaves the old file as it
// was. Empty on success, else why (naming the file).
std::string WriteFile(const std::string& path, const std::vector<unsigned char>& bytes);

// The DT_NEEDED names of an ELF64 shared object, read from its file before
// it is loaded; empty when the file is no such object or is damaged.
std::vector<std::string> NeededLibraries(const std::string& path);

// The deepest nesting of arrays and objects a scene description may have:
// copying, comparing and writing a parsed description recurse once per
// level, so a deeper one (even under a key no reader looks at) would end
// the host on its stack.
constexpr int kMaxDescriptionDepth = 256;
// Empty when the text's arrays and objects (outside strings) nest no deeper
// than kMaxDescriptionDepth; else why not, naming the line where the bound
// is passed. Checked on the text, before anything is parsed.
std::string CheckDescriptionNesting(const std::string& json);

// The folder of a file as an absolute path ("." resolved), without its
// final '/' (the root is "/").
std::string FolderOf(const std::string& path);
// A file name of a description as the scene uses it: '\\' separates, and a
// relative name is of the scene's description folder. A rooted name, a
// drive-letter name or one that starts with a path token ("$(") is kept.
std::string DescriptionPath(const Scene& scene, const std::string& name);

// A scene description (JSON): objects created by class name, parameters
// set by internal name. Empty on success. File-name parameters are of the
// scene's description folder (DescriptionPath).
std::string BuildScene(Scene& scene, const std::string& json);
// Sets one parameter by internal name from a JSON value text (e.g. "0.5",
// "[1,0,0]", "\"mapName\""); reference values name scene objects.
std::string SetParameter(Scene& scene, ReferenceTarget* obj, const std::string& name, const std::string& jsonValue);

// Every object reachable from the scene, its parameters and references, as
// text; equal texts mean equal scenes.
// Values, node transforms and controllers at time `t`.
std::string DumpScene(Scene& scene, TimeValue t = 0);

// The dump's lines for what a geometric object, a modifier stack or a
// modifier holds beyond its references and blocks (empty for others).
std::string DescribeGeometry(ReferenceTarget* t);
// The dump's lines for a camera's or a light's state at `time` (empty for
// other objects).
std::string DescribeSceneObject(ReferenceTarget* t, TimeValue time);

// Objects reachable from the scene's roots, in file order.
std::vector<ReferenceTarget*> CollectObjects(Scene& scene);
// A parameter of `obj` by internal name: its block and id.
bool FindParameter(ReferenceTarget* obj, const MSTR& name, IParamBlock2*& block, ParamID& id);

}  // namespace kalohost
