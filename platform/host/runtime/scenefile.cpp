// The scene file: "KSCN", a version word, then chunks. The roots come
// first so that a load error can name the object by its scene name.
//   0x0100 roots    { 0x0101 { i32 object, UTF-16 name } ... }
//   0x0200 classes  { 0x0201 { u32 super, u32 a, u32 b, UTF-16 module } ... }
//   0x0400 class data { 0x0401 { u32 class, 0x0402 data } ... }   classes that keep data of their own
//   0x0300 objects  { 0x0301 { 0x0302 { u32 index, u32 class }  0x0303 data  0x0304 { u32 n, i32 ref[n] } } ... }
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "kalohost/host.h"

namespace kalohost {
namespace {
constexpr char kMagic[4] = {'K', 'S', 'C', 'N'};
// 2: the node tree. Files of version 1 (no nodes) still load.
constexpr std::uint32_t kVersion = 2;
constexpr std::uint32_t kOldestVersion = 1;
constexpr USHORT ROOTS = 0x0100, ROOT = 0x0101, CLASSES = 0x0200, CLASS = 0x0201, OBJECTS = 0x0300, OBJECT = 0x0301,
                 OBJ_HEADER = 0x0302, OBJ_DATA = 0x0303, OBJ_REFS = 0x0304, CLASS_DATA = 0x0400,
                 CLASS_DATA_ENTRY = 0x0401, CLASS_DATA_BODY = 0x0402, NODES = 0x0500, NODE_LINK = 0x0501,
                 SETTINGS = 0x0600;

std::string hex(ULONG v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", static_cast<unsigned>(v));
  return b;
}

class SceneSave : public MemorySave {
 public:
  std::map<ReferenceTarget*, int> index;
  int GetRefID(ReferenceTarget* t) override {
    auto it = index.find(t);
    return it == index.end() ? -1 : it->second;
  }
};

class SceneLoad : public MemoryLoad {
 public:
  using MemoryLoad::MemoryLoad;
  std::vector<ReferenceTarget*>* objects = nullptr;
  ReferenceTarget* GetObjectByRefID(int id) override {
    return objects && id >= 0 && id < static_cast<int>(objects->size()) ? (*objects)[static_cast<size_t>(id)] : nullptr;
  }
  std::string errorText() const {
    std::string s;
    for (const MSTR& e : Errors()) s += (s.empty() ? "" : "; ") + e.ToUTF8();
    return s;
  }
};

template <class T>
void put(ISave& s, const T& v) {
  ULONG n = 0;
  s.Write(&v, sizeof v, &n);
}

template <class T>
bool get(ILoad& l, T& v) {
  ULONG n = 0;
  return l.Read(&v, sizeof v, &n) == IO_OK;
}

std::string className(ReferenceTarget* t) {
  MSTR s;
  t->GetClassName(s);
  return s.ToUTF8();
}
}  // namespace

std::vector<ReferenceTarget*> CollectObjects(Scene& scene) {
  std::vector<ReferenceTarget*> out;
  std::map<ReferenceTarget*, bool> seen;
  std::vector<ReferenceTarget*> todo;
  for (int i = scene.NumRefs() - 1; i >= 0; --i)
    if (ReferenceTarget* t = scene.GetReference(i)) todo.push_back(t);
  while (!todo.empty()) {
    ReferenceTarget* t = todo.back();
    todo.pop_back();
    if (seen[t]) continue;
    seen[t] = true;
    out.push_back(t);
    // A node's children come after its references.
    if (auto* n = dynamic_cast<INode*>(t))
      for (int i = n->NumberOfChildren() - 1; i >= 0; --i)
        if (INode* c = n->GetChildNode(i); c && !seen[c]) todo.push_back(c);
    for (int i = t->NumRefs() - 1; i >= 0; --i)
      if (ReferenceTarget* r = t->GetReference(i); r && !seen[r]) todo.push_back(r);
  }
  return out;
}

std::string SaveSceneToBytes(Scene& scene, std::vector<unsigned char>& bytes) {
  const std::vector<ReferenceTarget*> objects = CollectObjects(scene);
  SceneSave s;
  for (size_t i = 0; i < objects.size(); ++i) s.index[objects[i]] = static_cast<int>(i);
  ULONG n = 0;
  s.Write(kMagic, 4, &n);
  put(s, kVersion);

  s.BeginChunk(ROOTS);
  for (int i = 0; i < scene.Count(); ++i) {
    s.BeginChunk(ROOT);
    put(s, static_cast<std::int32_t>(s.GetRefID(scene.GetReference(i))));
    s.WriteWString(scene.NameAt(i).data());
    s.EndChunk();
  }
  s.EndChunk();

  struct ClassKey {
    SClass_ID super;
    Class_ID id;
    bool operator<(const ClassKey& o) const { return super < o.super || (super == o.super && id < o.id); }
  };
  std::map<ClassKey, int> classIndex;
  std::vector<ClassKey> classes;
  for (ReferenceTarget* t : objects) {
    const ClassKey k{t->SuperClassID(), t->ClassID()};
    if (!classIndex.count(k)) {
      classIndex[k] = static_cast<int>(classes.size());
      classes.push_back(k);
    }
  }
  s.BeginChunk(CLASSES);
  for (const ClassKey& k : classes) {
    ClassDesc* cd = ClassDirectory::GetInstance().FindClass(k.super, k.id);
    if (!cd)
      return "cannot save: class (" + hex(k.id.PartA()) + ", " + hex(k.id.PartB()) + ") is in no class directory";
    s.BeginChunk(CLASS);
    put(s, k.super);
    put(s, k.id.PartA());
    put(s, k.id.PartB());
    s.WriteWString(ClassDirectory::GetInstance().ModuleOf(cd).data());
    s.EndChunk();
  }
  s.EndChunk();

  s.BeginChunk(CLASS_DATA);
  for (size_t i = 0; i < classes.size(); ++i) {
    ClassDesc* cd = ClassDirectory::GetInstance().FindClass(classes[i].super, classes[i].id);
    if (!cd->NeedsToSave()) continue;
    s.BeginChunk(CLASS_DATA_ENTRY);
    put(s, static_cast<std::uint32_t>(i));
    s.BeginChunk(CLASS_DATA_BODY);
    const IOResult r = cd->Save(&s);
    s.EndChunk();
    s.EndChunk();
    if (r != IO_OK) return "cannot save the class data of " + MSTR(cd->ClassName()).ToUTF8();
  }
  s.EndChunk();

  s.BeginChunk(OBJECTS);
  for (size_t i = 0; i < objects.size(); ++i) {
    ReferenceTarget* t = objects[i];
    s.BeginChunk(OBJECT);
    s.BeginChunk(OBJ_HEADER);
    put(s, static_cast<std::uint32_t>(i));
    put(s, static_cast<std::uint32_t>(classIndex[ClassKey{t->SuperClassID(), t->ClassID()}]));
    s.EndChunk();
    s.BeginChunk(OBJ_DATA);
    const IOResult r = t->Save(&s);
    s.EndChunk();
    if (r != IO_OK) return "cannot save object #" + std::to_string(i) + " (" + className(t) + "): its Save failed";
    s.BeginChunk(OBJ_REFS);
    const int nrefs = t->NumRefs();
    put(s, static_cast<std::uint32_t>(nrefs));
    for (int k = 0; k < nrefs; ++k) put(s, static_cast<std::int32_t>(s.GetRefID(t->GetReference(k))));
    s.EndChunk();
    s.EndChunk();
  }
  s.EndChunk();
  // The node tree: the root, then (child, parent) pairs, parents first.
  if (INode* root = scene.RootNodeIfAny()) {
    s.BeginChunk(NODES);
    put(s, static_cast<std::int32_t>(s.GetRefID(root)));
    std::vector<INode*> todo{root};
    while (!todo.empty()) {
      INode* n = todo.front();
      todo.erase(todo.begin());
      for (int i = 0; i < n->NumberOfChildren(); ++i) {
        INode* c = n->GetChildNode(i);
        s.BeginChunk(NODE_LINK);
        put(s, static_cast<std::int32_t>(s.GetRefID(c)));
        put(s, static_cast<std::int32_t>(s.GetRefID(n)));
        s.EndChunk();
        todo.push_back(c);
      }
    }
    s.EndChunk();
  }
  // Scene settings: the time line.
  {
    Interface* ip = GetCOREInterface();
    const std::int32_t time[4] = {ip->GetTicksPerFrame(), ip->GetAnimRange().Start(), ip->GetAnimRange().End(),
                                  ip->GetTime()};
    s.BeginChunk(SETTINGS);
    ULONG nw = 0;
    s.Write(time, sizeof time, &nw);
    s.EndChunk();
  }
  if (!s.Balanced()) return "cannot save: unbalanced chunks";
  bytes = s.Bytes();
  return {};
}

std::string SaveScene(Scene& scene, const std::string& path) {
  std::vector<unsigned char> bytes;
  std::string err = SaveSceneToBytes(scene, bytes);
  if (!err.empty()) return err;
  return WriteFile(path, bytes);
}

namespace {
struct PendingObject {
  ReferenceTarget* obj = nullptr;
  std::vector<std::int32_t> refs;
  std::string label;
};

void discard(std::vector<PendingObject>& objs) {
  // Unhook every reference made so far, then delete: nothing of a failed
  // load stays behind, nor what the objects' constructors made.
  std::vector<ReferenceTarget*> own, made;
  for (PendingObject& p : objs)
    if (p.obj) own.push_back(p.obj);
  // Nodes keep their children: take the trees apart first, so that each
  // object is deleted once, here.
  for (ReferenceTarget* o : own)
    if (auto* n = dynamic_cast<INode*>(o)) n->HostUnlink();
  for (ReferenceTarget* o : own) {
    for (int k = 0, n = o->NumRefs(); k < n; ++k) {
      if (ReferenceTarget* t = o->GetReference(k)) {
        t->HostRemoveDependent(o);
        o->HostRemoveMadeRef(t);
        o->SetReference(k, nullptr);
        if (std::find(own.begin(), own.end(), t) == own.end() && std::find(made.begin(), made.end(), t) == made.end())
          made.push_back(t);
      }
    }
  }
  for (ReferenceTarget* o : own) o->DeleteThis();
  for (ReferenceTarget* t : made)
    if (!t->HasDependents()) t->DeleteMe();
  objs.clear();
}
}  // namespace

std::string LoadSceneFromBytes(Scene& scene, const std::vector<unsigned char>& bytes,
                               std::vector<std::string>* messages) {
  scene.Clear();
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kMagic, 4) != 0) return "not a scene file";
  std::uint32_t version = 0;
  std::memcpy(&version, bytes.data() + 4, 4);
  if (version < kOldestVersion || version > kVersion)
    return "scene file version " + std::to_string(version) + " is not supported";
  SceneLoad l(bytes.data() + 8, bytes.size() - 8);

  struct RootEntry {
    std::int32_t index;
    MSTR name;
  };
  struct ClassEntry {
    SClass_ID super;
    Class_ID id;
    MSTR module;
  };
  std::vector<RootEntry> roots;
  std::vector<ClassEntry> classes;
  std::vector<PendingObject> objs;
  std::vector<ReferenceTarget*> created;
  struct Note {
    size_t object;
    std::string text;
  };
  std::vector<Note> notes;
  l.objects = &created;
  bool haveRoots = false, haveClasses = false, haveObjects = false, haveNodes = false;
  std::int32_t rootNode = -1;
  std::vector<std::int32_t> settings;
  std::vector<std::pair<std::int32_t, std::int32_t>> links;  // (child, parent)
  auto fail = [&](const std::string& what) {
    discard(objs);
    std::string detail = l.errorText();
    return detail.empty() ? what : what + " (" + detail + ")";
  };
  auto labelOf = [&](size_t index, const std::string& cls) {
    for (const RootEntry& r : roots)
      if (r.index == static_cast<std::int32_t>(index))
        return "object \"" + r.name.ToUTF8() + "\" (#" + std::to_string(index) + ", " + cls + ")";
    return "object #" + std::to_string(index) + " (" + cls + ")";
  };

  IOResult r;
  while ((r = l.OpenChunk()) == IO_OK) {
    const USHORT id = l.CurChunkID();
    if (id == ROOTS) {
      haveRoots = true;
      while ((r = l.OpenChunk()) == IO_OK) {
        RootEntry e{};
        if (l.CurChunkID() != ROOT || !get(l, e.index) || l.ReadWStringChunk(e.name) != IO_OK)
          return fail("damaged scene root list");
        roots.push_back(e);
        l.CloseChunk();
      }
      if (r == IO_ERROR) return fail("damaged scene root list");
    } else if (id == CLASSES) {
      haveClasses = true;
      while ((r = l.OpenChunk()) == IO_OK) {
        ClassEntry e{};
        ULONG a = 0, b = 0;
        if (l.CurChunkID() != CLASS || !get(l, e.super) || !get(l, a) || !get(l, b) ||
            l.ReadWStringChunk(e.module) != IO_OK)
          return fail("damaged class table");
        e.id = Class_ID(a, b);
        classes.push_back(e);
        l.CloseChunk();
      }
      if (r == IO_ERROR) return fail("damaged class table");
    } else if (id == CLASS_DATA) {
      while ((r = l.OpenChunk()) == IO_OK) {
        std::uint32_t ci = 0;
        if (l.CurChunkID() != CLASS_DATA_ENTRY || !get(l, ci) || ci >= classes.size())
          return fail("damaged class data");
        const ClassEntry& ce = classes[ci];
        ClassDesc* cd = ClassDirectory::GetInstance().FindClass(ce.super, ce.id);
        // Data of a class nobody provides is left; its objects fail below.
        if (cd) {
          if (l.OpenChunk() != IO_OK || l.CurChunkID() != CLASS_DATA_BODY) return fail("damaged class data");
          if (cd->Load(&l) != IO_OK) return fail("the class data of " + MSTR(cd->ClassName()).ToUTF8() + " is damaged");
          l.CloseChunk();
        }
        l.CloseChunk();
      }
      if (r == IO_ERROR) return fail("damaged class data");
    } else if (id == OBJECTS) {
      haveObjects = true;
      while ((r = l.OpenChunk()) == IO_OK) {
        const size_t index = objs.size();
        if (l.CurChunkID() != OBJECT) return fail("object #" + std::to_string(index) + ": unexpected chunk");
        PendingObject p;
        p.label = "object #" + std::to_string(index);
        bool haveHeader = false, haveData = false, haveRefs = false;
        while ((r = l.OpenChunk()) == IO_OK) {
          const USHORT sub = l.CurChunkID();
          if (sub == OBJ_HEADER) {
            if (haveHeader) return fail(objs.back().label + ": two headers");
            std::uint32_t idx = 0, cls = 0;
            if (!get(l, idx) || !get(l, cls)) return fail(p.label + ": truncated header");
            if (idx != index) return fail(p.label + ": out of order (says #" + std::to_string(idx) + ")");
            if (cls >= classes.size())
              return fail(p.label + ": names class " + std::to_string(cls) + " of " + std::to_string(classes.size()));
            const ClassEntry& ce = classes[cls];
            const std::string clsText = "class (" + hex(ce.id.PartA()) + ", " + hex(ce.id.PartB()) + ") of module \"" +
                                        ce.module.ToUTF8() + "\"";
            p.label = labelOf(index, clsText);
            ClassDesc* cd = ClassDirectory::GetInstance().FindClass(ce.super, ce.id);
            if (!cd) return fail(p.label + ": no loaded plug-in provides this class");
            auto* anim = static_cast<Animatable*>(cd->Create(TRUE));
            p.obj = dynamic_cast<ReferenceTarget*>(anim);
            if (!p.obj) {
              if (anim) anim->DeleteThis();
              return fail(p.label + ": the class made no object");
            }
            MSTR cn(cd->ClassName());
            p.label = labelOf(index, cn.ToUTF8() + ", " + clsText);
            created.push_back(p.obj);
            objs.push_back(p);
            haveHeader = true;
          } else if (sub == OBJ_DATA) {
            if (!haveHeader) return fail(p.label + ": data before header");
            if (haveData) return fail(objs.back().label + ": its data is given twice");
            const size_t before = l.Errors().size();
            if (objs.back().obj->Load(&l) != IO_OK) return fail(objs.back().label + ": its data is damaged");
            // What the object repaired while loading (a value brought into
            // its range) is reported with the object's name.
            for (size_t e = before; e < l.Errors().size(); ++e) notes.push_back({index, l.Errors()[e].ToUTF8()});
            haveData = true;
          } else if (sub == OBJ_REFS) {
            if (!haveHeader) return fail(p.label + ": references before header");
            if (haveRefs) return fail(objs.back().label + ": its references are given twice");
            std::uint32_t n = 0;
            if (!get(l, n) || n > l.CurChunkLength() / 4) return fail(objs.back().label + ": damaged reference list");
            objs.back().refs.resize(n);
            for (auto& x : objs.back().refs)
              if (!get(l, x)) return fail(objs.back().label + ": damaged reference list");
            haveRefs = true;
          }
          if (l.CloseChunk() != IO_OK) return fail(p.label + ": damaged chunk");
        }
        if (r == IO_ERROR) return fail((objs.size() > index ? objs.back().label : p.label) + ": damaged chunk");
        if (!haveHeader || !haveData || !haveRefs)
          return fail(p.label + ": incomplete (header, data or references missing)");
        l.CloseChunk();
      }
      if (r == IO_ERROR) return fail("damaged object list");
    } else if (id == SETTINGS) {
      std::int32_t time[4];
      ULONG nr = 0;
      if (l.Read(time, sizeof time, &nr) != IO_OK || time[0] < 1 || time[0] > TIME_TICKSPERSEC || time[2] < time[1])
        return fail("damaged scene settings (frame length or animation range)");
      settings.assign(time, time + 4);
    } else if (id == NODES) {
      if (haveNodes || !get(l, rootNode)) return fail("damaged node tree");
      haveNodes = true;
      while ((r = l.OpenChunk()) == IO_OK) {
        std::int32_t child = 0, parent = 0;
        if (l.CurChunkID() != NODE_LINK || !get(l, child) || !get(l, parent)) return fail("damaged node tree");
        links.emplace_back(child, parent);
        l.CloseChunk();
      }
      if (r == IO_ERROR) return fail("damaged node tree");
    }
    if (l.CloseChunk() != IO_OK) return fail("damaged scene file");
  }
  if (r == IO_ERROR) return fail("damaged scene file");
  // Since version 2 the settings close every file (a cut file lacks them).
  if (!haveRoots || !haveClasses || !haveObjects || (version >= 2 && settings.empty()))
    return fail("incomplete scene file (a section is missing)");

  // References, through SetReference, once every object exists.
  for (PendingObject& p : objs) {
    const int n = p.obj->NumRefs();
    // Nodes of the first format were a name only: no references.
    if (version < 2 && p.refs.empty() && dynamic_cast<INode*>(p.obj)) p.refs.assign(static_cast<size_t>(n), -1);
    // A file saved before the class grew a reference gives fewer: those it
    // gives are loaded and the newer slots keep what the object made for
    // itself. More than the object has is damage.
    if (static_cast<int>(p.refs.size()) > n)
      return fail(p.label + ": has " + std::to_string(n) + " references, the file gives " +
                  std::to_string(p.refs.size()));
    for (int k = 0; k < static_cast<int>(p.refs.size()); ++k) {
      const std::int32_t t = p.refs[static_cast<size_t>(k)];
      if (t < -1 || t >= static_cast<std::int32_t>(objs.size()))
        return fail(p.label + ": reference " + std::to_string(k) + " names object #" + std::to_string(t) +
                    ", which is not in the file");
      ReferenceTarget* target = t < 0 ? nullptr : objs[static_cast<size_t>(t)].obj;
      if (target && target->TestForLoop(FOREVER, p.obj) != REF_SUCCEED)
        return fail(p.label + ": reference " + std::to_string(k) + " would make a reference loop");
      const int slot = p.obj->RemapRefOnLoad(k);
      if (slot < 0 || slot >= n)
        return fail(p.label + ": reference " + std::to_string(k) + " maps to reference " + std::to_string(slot) +
                    " of " + std::to_string(n));
      ReferenceTarget* made = p.obj->GetReference(slot);
      if (made == target) continue;
      // A block the object made for itself is replaced by its loaded
      // counterpart, never dropped nor swapped for a block of another kind:
      // the object's code reads it without a second look.
      if (auto* own = dynamic_cast<IParamBlock2*>(made); own && own->GetOwner() == p.obj && own->GetDesc()) {
        auto* loadedBlock = dynamic_cast<IParamBlock2*>(target);
        if (!loadedBlock || !loadedBlock->GetDesc() || loadedBlock->GetDesc()->ID != own->GetDesc()->ID)
          return fail(p.label + ": reference " + std::to_string(k) + " must be its parameter block " +
                      std::to_string(own->GetDesc()->ID) + ", the file gives " +
                      (target ? objs[static_cast<size_t>(t)].label : std::string("none")));
      }
      // A maker may refuse a target of the wrong kind (a material where a
      // map belongs): the file is damaged, and what was in the slot stays,
      // still recorded, for the discard to delete.
      p.obj->SetReference(slot, target);
      if (p.obj->GetReference(slot) != target) {
        p.obj->SetReference(slot, made);
        return fail(p.label + ": reference " + std::to_string(k) + " to " + objs[static_cast<size_t>(t)].label +
                    " is refused (an object of the wrong kind)");
      }
      // What the constructor made in this slot (an automatic parameter
      // block) gives way to the loaded object and is deleted.
      if (made) {
        made->HostRemoveDependent(p.obj);
        p.obj->HostRemoveMadeRef(made);
      }
      if (target) {
        target->HostAddDependent(p.obj);
        p.obj->HostAddMadeRef(target);
        if (auto* pb = dynamic_cast<IParamBlock2*>(target); pb && !pb->GetOwner()) pb->SetOwner(p.obj);
      }
      const bool isLoaded =
          std::any_of(objs.begin(), objs.end(), [made](const PendingObject& o) { return o.obj == made; });
      if (made && !isLoaded && !made->HasDependents()) made->DeleteMe();
    }
  }
  // A parameter block belongs to the one object that holds it: the
  // block keeps a pointer back to that owner, which must outlive it. A
  // block held by another object too, or of another class's parameters,
  // comes from a damaged file.
  for (const PendingObject& p : objs) {
    auto* pb = dynamic_cast<IParamBlock2*>(p.obj);
    if (!pb) continue;
    ReferenceMaker* owner = pb->GetOwner();
    for (int d = 0; d < pb->NumDependents(); ++d)
      if (pb->GetDependent(d) != owner) return fail(p.label + ": is held by two objects");
    if (owner) {
      ClassDesc* ownerClass = ClassDirectory::GetInstance().FindClass(owner->SuperClassID(), owner->ClassID());
      ClassDesc* blockClass = pb->GetDesc() ? pb->GetDesc()->cd : nullptr;
      if (blockClass != ownerClass) return fail(p.label + ": holds the parameters of another class than its owner's");
    }
  }
  for (size_t i = 0; i < roots.size(); ++i) {
    const RootEntry& e = roots[i];
    if (e.index < 0 || e.index >= static_cast<std::int32_t>(objs.size()))
      return fail("scene object \"" + e.name.ToUTF8() + "\" names object #" + std::to_string(e.index) +
                  ", which is not in the file");
    if (dynamic_cast<IParamBlock2*>(objs[static_cast<size_t>(e.index)].obj))
      return fail("scene object \"" + e.name.ToUTF8() + "\" names object #" + std::to_string(e.index) +
                  ", a parameter block (a block belongs to an object and is no scene object)");
    // The scene keeps one object per name; a second would be dropped.
    for (size_t j = 0; j < i; ++j)
      if (roots[j].name == e.name) return fail("two scene objects are named \"" + e.name.ToUTF8() + "\"");
  }

  // The node tree, before the post-load steps (they may look at it).
  INode* root = nullptr;
  if (haveNodes) {
    auto nodeAt = [&](std::int32_t i) -> INode* {
      return i >= 0 && i < static_cast<std::int32_t>(objs.size())
                 ? dynamic_cast<INode*>(objs[static_cast<size_t>(i)].obj)
                 : nullptr;
    };
    root = nodeAt(rootNode);
    if (!root)
      return fail("the node tree's root is object #" + std::to_string(rootNode) + ", which is no node of the file");
    root->SetIsRootNode(TRUE);
    std::vector<bool> linked(objs.size(), false);
    for (const auto& [c, p] : links) {
      INode* child = nodeAt(c);
      INode* parent = nodeAt(p);
      if (!child || !parent)
        return fail("the node tree links object #" + std::to_string(c) + " under #" + std::to_string(p) +
                    ", which are not both nodes");
      // A parent comes before its children: a node is linked once, under a
      // node already in the tree.
      if (child == root || linked[static_cast<size_t>(c)] || (parent != root && !linked[static_cast<size_t>(p)]))
        return fail(objs[static_cast<size_t>(c)].label + ": its place in the node tree is given twice or out of order");
      parent->HostLinkChild(child);
      linked[static_cast<size_t>(c)] = true;
    }
  }

  if (!settings.empty()) {
    Interface* ip = GetCOREInterface();
    ip->SetTicksPerFrame(settings[0]);
    ip->SetAnimRange(Interval(settings[1], settings[2]));
    ip->SetTime(settings[3], FALSE);
  }
  l.RunPostLoadCallbacks();
  for (const RootEntry& e : roots) scene.Add(e.name, objs[static_cast<size_t>(e.index)].obj);
  if (root) scene.SetRootNode(root);
  // Objects no root reaches are dropped (nothing would own them).
  const std::vector<ReferenceTarget*> reachable = CollectObjects(scene);
  std::vector<PendingObject> orphans;
  for (PendingObject& p : objs)
    if (std::find(reachable.begin(), reachable.end(), p.obj) == reachable.end()) orphans.push_back(p);
  // The notes of what stays in the scene; a block's note names the object
  // the block belongs to.
  for (const Note& n : notes) {
    if (!messages) break;
    const PendingObject& p = objs[n.object];
    if (std::find(reachable.begin(), reachable.end(), p.obj) == reachable.end()) continue;
    auto* pb = dynamic_cast<IParamBlock2*>(p.obj);
    ReferenceMaker* owner = pb ? pb->GetOwner() : nullptr;
    auto it =
        std::find_if(objs.begin(), objs.end(), [owner](const PendingObject& o) { return owner && o.obj == owner; });
    messages->push_back((it != objs.end() ? it->label : p.label) + ": " + n.text);
  }
  discard(orphans);
  return {};
}

std::string LoadScene(Scene& scene, const std::string& path, std::vector<std::string>* messages) {
  std::vector<unsigned char> bytes;
  std::string err = ReadFile(path, bytes);
  if (!err.empty()) {
    scene.Clear();
    return err;
  }
  return LoadSceneFromBytes(scene, bytes, messages);
}

}  // namespace kalohost
