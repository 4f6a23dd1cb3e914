#!/usr/bin/env python3
"""tools/demo-index on folders made for it: every picture on the page, each
under the step that wrote it, names escaped, links relative, no script."""

import html
import os
import re
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "demo-index")
TREE_MAKEFILE = os.path.join(HERE, "..", "..", "Makefile")

MAKEFILE = """\
BUILD ?= build
demo: build
\t$(BUILD)/bin/kalohost2017 demo $(BUILD)/plugins
\t@# A <bold> & "quoted" caption: the balls.
\t$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/balls.json -o out/balls.png -o out/balls.exr
\t@# Frames of a move, out/move_0005.png.
\t$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/move.json \\
\t  -o out/move.png
\t@# The preview window's frames (out/grid_gpu_*.png) and out/grid/voxels.png.
\t$(BUILD)/bin/kalo_grid_demo out
\t@# The grid's picture, its caption above the folder made for it.
\t@mkdir -p out/grid
\t$(BUILD)/bin/kalohost2014 render $(BUILD)/plugins scenes/grid.json -o out/grid.png
\tfor e in low high; do $(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/sky_$$e.json -o out/sky_$$e.png || exit 1; done

other:
\t@# not the demo: out/stray.png
\ttrue
"""


def run(outdir, makefile, *extra):
    return subprocess.run(
        [sys.executable, TOOL, outdir, "--makefile", makefile, *extra],
        capture_output=True,
        text=True,
    )


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def sections(page):
    """Section heading -> the pictures shown under it."""
    found = {}
    for m in re.finditer(r"<section[^>]*><h2>(.*?)</h2>(.*?)</section>", page, re.S):
        found[html.unescape(m.group(1))] = [
            urllib.parse.unquote(html.unescape(s)) for s in re.findall(r'<img src="([^"]*)"', m.group(2))
        ]
    return found


class DemoIndex(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.out = os.path.join(self.tmp.name, "out")
        os.makedirs(os.path.join(self.out, "grid"))
        self.makefile = os.path.join(self.tmp.name, "Makefile")
        with open(self.makefile, "w") as f:
            f.write(MAKEFILE)

    def tearDown(self):
        self.tmp.cleanup()

    def touch(self, *names):
        for n in names:
            with open(os.path.join(self.out, n), "wb") as f:
                f.write(b"\x89PNG")

    def page(self):
        r = run(self.out, self.makefile)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.out, "index.html"), encoding="utf-8") as f:
            return f.read()

    def test_pictures_go_under_the_step_that_wrote_them(self):
        self.touch(
            "balls.png",
            "balls.Z_depth.png",
            "move_0005.png",
            "grid_gpu_0000.png",
            "grid_gpu_0002.png",
            "grid.png",
            "grid_atmos.png",
            "grid/voxels.png",
            "stray.png",
            "sky_low.png",
            "sky_high.png",
            "notes.txt",
        )
        got = sections(self.page())
        cases = [
            ("balls", ["balls.Z_depth.png", "balls.png"]),
            ("move", ["move_0005.png"]),
            # Named by the demo's caption: not taken by grid.png's frames.
            ("kalo_grid_demo", ["grid/voxels.png", "grid_gpu_0000.png", "grid_gpu_0002.png"]),
            ("grid", ["grid.png", "grid_atmos.png"]),
            # A loop's scenes under their common name.
            ("sky", ["sky_high.png", "sky_low.png"]),
            # Named only outside the demo recipe: no step owns it.
            ("Other pictures", ["stray.png"]),
        ]
        for title, pictures in cases:
            with self.subTest(title=title):
                self.assertEqual(sorted(got.get(title, [])), pictures)
        self.assertEqual(set(got), {c[0] for c in cases})
        # A caption above a folder's making is the next step's.
        page = self.page()
        self.assertIn("<p>The grid&#x27;s picture, its caption above the folder made for it.</p>", page)
        self.assertNotIn("<h2>mkdir", page)

    def test_every_picture_is_shown_whatever_its_name(self):
        names = ["a b.png", "x<y>&z.png", 'q"uote\'s.png', "hash#1.png", "per%20cent.png", "UPPER.PNG"]
        self.touch(*names)
        page = self.page()
        shown = [p for pics in sections(page).values() for p in pics]
        self.assertEqual(sorted(shown), sorted(names))
        # Markup in a name stays text.
        self.assertNotIn("x<y>", page)
        self.assertIn("x&lt;y&gt;&amp;z.png", page)
        # A caption's markup too.
        self.touch("balls.png")
        page = self.page()
        self.assertIn("A &lt;bold&gt; &amp; &quot;quoted&quot; caption", page)
        self.assertNotIn("<bold>", page)

    def test_two_steps_of_one_scene_get_sections_of_their_own_names(self):
        with open(self.makefile, "w") as f:
            f.write(
                "demo:\n"
                "\t$(BUILD)/bin/kalohost2017 render $(BUILD)/plugins scenes/balls.json -o out/balls.png\n"
                "\t@# The same scene driven by calls: out/balls_calls.png.\n"
                "\t$(BUILD)/bin/kalohost2017 script $(BUILD)/plugins scenes/balls.json calls.txt\n"
            )
        self.touch("balls.png", "balls_calls.png")
        page = self.page()
        got = sections(page)
        self.assertEqual(got, {"balls": ["balls.png"], "balls (balls_calls)": ["balls_calls.png"]})
        self.assertEqual(len(re.findall(r'<li><a href="#s\d+">balls', page)), 2)
        self.assertIn('<a href="#s1">balls (balls_calls)</a>', page)

    def test_page_works_offline(self):
        self.touch("balls.png", "grid/voxels.png")
        page = self.page()
        self.assertNotIn("<script", page.lower())
        for link in re.findall(r'(?:src|href)="([^"]*)"', page):
            with self.subTest(link=link):
                target = urllib.parse.unquote(html.unescape(link))
                if target.startswith("#"):
                    continue
                self.assertNotRegex(target, r"^[a-z]+:|^/")
                self.assertTrue(os.path.isfile(os.path.join(self.out, target)), target)

    def test_empty_folder_and_missing_folder(self):
        r = run(self.out, self.makefile)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sections(read(os.path.join(self.out, "index.html"))), {})
        r = run(os.path.join(self.tmp.name, "nowhere"), self.makefile)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("nowhere", r.stderr)
        self.assertIn("make demo", r.stderr)

    def test_summary_counts_what_the_demo_did(self):
        plugins = os.path.join(self.tmp.name, "plugins")
        os.makedirs(plugins)
        for n in ["kalosky2014.dlt", "kalosky2017.dlt", "kalofur2017.dlo", "libhelper.so"]:
            open(os.path.join(plugins, n), "w").close()
        self.touch("old.png")
        stamp = os.path.join(self.out, ".demo-start")
        open(stamp, "w").close()
        os.utime(os.path.join(self.out, "old.png"), (1, 1))
        self.touch("balls.png", "grid.png")
        r = run(self.out, self.makefile, "--since", stamp, "--plugins", plugins)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(
            r.stdout,
            r"demo: 6 steps run, 2 deliverables loaded, 2 files written to .*out \(3 pictures\), \d+ s\n",
        )
        self.assertIn("index.html", r.stdout)

    def test_the_trees_demo_outputs_each_have_a_step(self):
        # Every picture a render of make demo writes by name lands under its
        # own step, not under "Other pictures".
        with open(TREE_MAKEFILE) as f:
            text = f.read()
        recipe = text.split("\ndemo:", 1)[1].split("\n\n", 1)[0]
        named = sorted(set(re.findall(r"-o\s+out/([A-Za-z0-9_\-]+\.png)", recipe)))
        self.assertTrue(named)
        self.touch(*named)
        r = run(self.out, TREE_MAKEFILE)
        self.assertEqual(r.returncode, 0, r.stderr)
        got = sections(read(os.path.join(self.out, "index.html")))
        self.assertNotIn("Other pictures", got)
        self.assertEqual(sorted(p for pics in got.values() for p in pics), named)


if __name__ == "__main__":
    unittest.main()
