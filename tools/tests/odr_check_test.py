#!/usr/bin/env python3
"""tools/odr-check on small trees made for it: two definitions of one
qualified class name fail where they can meet in one program (two headers,
two sources of one module) and name both files; names that differ by
namespace or scope, unnamed namespaces, declarations, specialisations and
enumerations pass."""

import os
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "odr-check")


def check(files):
    """Runs the tool on a git tree of the given files: (exit status, output)."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        subprocess.run(["git", "init", "-q", root], check=True)
        subprocess.run(["git", "-C", root, "add", "-A"], check=True)
        r = subprocess.run([TOOL, root], capture_output=True, text=True)
        return r.returncode, r.stdout + r.stderr


MODULE = "# a module\n"

CASES = [
    # (what, files, fails, the name it must report)
    ("two headers, one class", {
        "a/include/a/x.h": "namespace K { class Box { int a; }; }\n",
        "b/include/b/y.h": "namespace K {\nclass Box {\n  float b;\n};\n}\n",
    }, True, "K::Box: defined in a/include/a/x.h, b/include/b/y.h"),
    ("an export macro before the name", {
        "a/x.h": "namespace K { class KALO_API Face { virtual void f(); }; }\n",
        "b/y.h": "namespace K { class KRENDER_API Face final : public Base { }; }\n",
    }, True, "K::Face: defined in a/x.h, b/y.h"),
    ("nested namespaces written two ways", {
        "a/x.h": "namespace K::Inner { struct Part {}; }\n",
        "b/y.h": "namespace K {\nnamespace Inner {\nstruct Part { int n; };\n}  // namespace Inner\n}\n",
    }, True, "K::Inner::Part: defined in a/x.h, b/y.h"),
    ("two sources of one module", {
        "m/CMakeLists.txt": MODULE,
        "m/src/one.cpp": "struct Fixture { int a; };\n",
        "m/tests/two.cpp": "struct Fixture { int b; };\n",
    }, True, "Fixture: defined in m/src/one.cpp, m/tests/two.cpp"),
    ("a header and a source of another module", {
        "m/CMakeLists.txt": MODULE, "n/CMakeLists.txt": MODULE,
        "m/include/m/h.h": "namespace K { struct Row { int a; }; }\n",
        "n/src/s.cpp": "#include \"m/h.h\"\nnamespace K { struct Row { int b; }; }\n",
    }, True, "K::Row: defined in m/include/m/h.h, n/src/s.cpp"),
    ("two namespaces", {
        "a/x.h": "namespace A { struct Box {}; }\n",
        "b/y.h": "namespace B { struct Box {}; }\n",
    }, False, None),
    ("unnamed namespaces in sources of one module", {
        "m/CMakeLists.txt": MODULE,
        "m/one.cpp": "namespace {\nstruct Fixture { int a; };\n}\n",
        "m/two.cpp": "namespace { struct Fixture { int b; }; }\n",
    }, False, None),
    ("sources of two modules (two programs)", {
        "m/CMakeLists.txt": MODULE, "n/CMakeLists.txt": MODULE,
        "m/one.cpp": "struct Fixture { int a; };\n",
        "n/two.cpp": "struct Fixture { int b; };\n",
    }, False, None),
    ("a declaration beside the definition, a member defined out of line", {
        "a/x.h": "namespace K {\nclass Box;\nclass Owner {\n  struct Impl;\n  struct Row { int r; };\n};\n}\n",
        "a/x.cpp": "namespace K {\nclass Box { int a; };\nstruct Owner::Impl { int n; };\n}\n",
        "b/y.h": "namespace K { struct Row {}; struct Impl {}; }\n",
    }, False, None),
    ("specialisations, enumerations, a class in a function", {
        "a/x.h": "template <class T> struct Hash;\ntemplate <> struct Hash<int> { int h; };\nenum class Kind { a };\n",
        "b/y.h": "template <> struct Hash<int> { long h; };\nenum class Kind : int { b };\n"
                 "inline int f() { struct Local { int v; } l{1}; return l.v; }\n",
        "c/z.h": "inline int g() { struct Local { long v; } l{2}; return int(l.v); }\n",
    }, False, None),
    ("braces and keywords inside comments and strings", {
        "a/x.h": "// class Box { one\nconst char* s = \"struct Box { }\";\n/* struct Box {\n} */\n",
        "b/y.h": "struct Box { int only; };\n",
    }, False, None),
]


class OdrCheck(unittest.TestCase):
    def test_cases(self):
        for what, files, fails, name in CASES:
            with self.subTest(what):
                rc, out = check(files)
                self.assertEqual(rc != 0, fails, out)
                if name:
                    self.assertIn(name, out)


if __name__ == "__main__":
    unittest.main()
