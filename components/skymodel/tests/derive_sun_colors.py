#!/usr/bin/env python3
"""Golden values of the sun's disc and light colours (sun_colors_golden.txt).

Computed from the published model alone, not from the library's code: the
extraterrestrial spectrum of ../data/solar_wavenumber.txt binned in 4 nm bins
from 350 nm, attenuated along the relative optical air mass by Rayleigh and
Angstrom-aerosol scattering and by ozone, mixed-gas and water-vapour
absorption (Preetham, Shirley and Smits 1999, appendix; the coefficients of
../data/preetham_absorption.txt), integrated against the utility library's
colour-matching table and turned into RGB. Everything runs in double
precision except where the model stores a value as single precision (the bin
index, the bin sums); the test allows for the difference.

Run it again after changing a data file: python3 derive_sun_colors.py
"""
import math, os, re, struct

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.normpath(os.path.join(here, "..", "..", ".."))
data = os.path.join(here, "..", "data")


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def numbers(path):
    rows = []
    for line in open(path):
        line = line.strip()
        if line and not line.startswith("#"):
            rows.append([float(t) for t in line.split()])
    return rows


def utility_table(name):
    """A float table of the utility library's spectrum source, by name."""
    text = open(os.path.join(root, "utility", "src", "spectrum.cpp")).read()
    body = re.search(name + r"\[[^\]]*\](\[[^\]]*\])? = \{(.*?)\};", text, re.S).group(2)
    return [float(t.strip().rstrip("f")) for t in re.findall(r"-?[0-9.e+-]+f", body)]


CIE = [utility_table("kCieX"), utility_table("kCieY"), utility_table("kCieZ")]
RGB_TO_XYZ = {0: utility_table("kCieRgbToXyz"), 1: utility_table("kSrgbToXyz")}

solar = numbers(os.path.join(data, "solar_wavenumber.txt"))
absorption = numbers(os.path.join(data, "preetham_absorption.txt"))
OZONE, GAS, WATER = absorption[:64], absorption[64:68], absorption[68:81]


def lookup(table, nm):
    if nm < table[0][0] or nm >= table[-1][0]:
        return 0.0
    for (a, va), (b, vb) in zip(table, table[1:]):
        if a <= nm < b:
            return va + (vb - va) * (nm - a) / (b - a)
    return 0.0


class Regular:
    """count samples spread evenly over [start, end], linear between them."""

    def __init__(self, start, end, values):
        self.start, self.end, self.values = start, end, values

    def __call__(self, nm):
        n = len(self.values)
        if nm < self.start or nm >= self.end:
            return 0.0
        t = (nm - self.start) * (n - 1) / (self.end - self.start)
        i = int(t)
        if i >= n - 1:
            return 0.0
        f = t - i
        return (1 - f) * self.values[i] + f * self.values[i + 1]


def to_xyz(spectrum):
    out = [0.0, 0.0, 0.0]
    for i in range(71):
        v = spectrum(360.0 + 5.0 * i)
        for k in range(3):
            out[k] += CIE[k][i] * v
    return [c * 5.0 for c in out]


def invert(m):
    a = [m[0:3], m[3:6], m[6:9]]
    c = [[a[(i + 1) % 3][(j + 1) % 3] * a[(i + 2) % 3][(j + 2) % 3]
          - a[(i + 1) % 3][(j + 2) % 3] * a[(i + 2) % 3][(j + 1) % 3] for j in range(3)] for i in range(3)]
    det = sum(a[0][j] * c[0][j] for j in range(3))
    return [[c[j][i] / det for j in range(3)] for i in range(3)]


def to_rgb(xyz, space):
    m = invert(RGB_TO_XYZ[space])
    return [sum(m[i][j] * xyz[j] for j in range(3)) for i in range(3)]


def binned(color_mode):
    sums = [0.0] * 114
    for nu, e in solar:
        v = f32(f32(e) / f32(0.05))
        lam = f32(f32(1e7) / f32(nu))
        b = math.floor(f32(f32(f32(lam - 350.0) * 114.0) / 456.0))
        if 0 <= b < 114:
            sums[b] += 114.0 * v if color_mode == 1 else 114.0 * v / 456.0
    return [f32(s) for s in sums]


def sun_colors(zenith, turbidity, ozone, size, water, color_mode, sky_model, space):
    black = ([0.0] * 3, [0.0] * 3)
    if zenith > 1.5692255:
        return black
    K = Regular(350.0, 806.0, binned(color_mode))
    m = 1.0 / (math.cos(zenith) + 0.15 * (93.885 - math.degrees(zenith)) ** -1.253)
    W = 1.0
    if sky_model == 3 or space == 1:
        x, y, z = to_xyz(K)
        W = 127500.0 / ((x + y + z) / 3.0) if x + y + z < 1e-6 else 127500.0 / y
    beta = 0.04608366 * turbidity - 0.04586026
    ground = []
    for i in range(114):
        lam = 350.0 + 4.0 * i
        l = lam / 1000.0
        tR = math.exp(-0.008735 * l ** -4.08 * m)
        tA = math.exp(-beta * l ** -1.3 * m)
        tO = math.exp(-lookup(OZONE, lam) * ozone * m)
        kg = lookup(GAS, lam)
        tG = math.exp(-1.41 * kg * m / (1.0 + 118.93 * kg * m) ** 0.45)
        kw = lookup(WATER, lam)
        tW = math.exp(-0.2385 * kw * water * m / (1.0 + 20.07 * kw * water * m) ** 0.45)
        ground.append(K(lam) * W * tR * tA * tO * tG * tW)
    S = Regular(350.0, 806.0, ground)
    s = 695000.0 * size / 1.4914e8
    E = 1.0 - math.sqrt(1.0 - s * s)
    xyz = to_xyz(S)
    if color_mode == 1:
        yu = sum(CIE[1]) * 5.0 / 5.0
        rgb = to_rgb([c / 5.0 / yu for c in xyz], space)
        rgb = [max(c, 0.0) for c in rgb]  # no negative light in either mode
        light = [c / math.pi for c in rgb]
        disc = [0.0] * 3 if math.pi * E < 1e-12 else [c / (math.pi * E) for c in rgb]
        return disc, light
    x, y, z = xyz
    if x + y + z >= 1e-6:
        rgb = to_rgb([x / y, 1.0, z / y], space)
        mean = sum(rgb) / 3.0
        rgb = [c * y / mean for c in rgb]
    else:
        rgb = list(xyz)
    rgb = [max(c, 0.0) for c in rgb]
    if not (sky_model == 3 or space == 1):
        rgb = [c * 683.0 for c in rgb]
    light = [c * 0.15915494 for c in rgb]
    disc = [0.0] * 3 if E < 1e-12 else [c / E for c in light]
    return disc, light


# Elevations from the zenith to a grazing sun, clean to hazy air, no ozone to
# a thick layer, dry to humid air, both colour modes, every scale branch.
CASES = []
for zenith in (0.0, 0.5, 1.0, 1.3, 1.45, 1.55):
    for turbidity, ozone, water in ((2.0, 0.35, 2.0), (3.0, 0.0, 0.0), (6.0, 0.6, 5.0), (10.0, 0.2, 8.0)):
        CASES.append((zenith, turbidity, ozone, 1.0, water, 0, 3, 1))
for zenith, turbidity, ozone, size, water, mode, model, space in (
        (0.3, 2.0, 0.35, 1.0, 2.0, 0, 0, 0),
        (1.2, 4.0, 0.35, 1.0, 2.0, 0, 0, 0),
        (0.8, 3.0, 0.5, 1.0, 1.0, 0, 0, 1),
        (0.8, 3.0, 0.5, 1.0, 1.0, 0, 3, 0),
        (0.2, 2.5, 0.35, 1.0, 2.0, 1, 0, 0),
        (1.1, 7.0, 0.35, 2.0, 4.0, 1, 0, 1),
        (1.4, 5.0, 0.3, 0.5, 3.0, 1, 3, 1),
        (0.6, 3.0, 0.35, 4.0, 2.0, 0, 2, 1),
        # Far more water than any air holds: its few visible bands (690 to
        # 710 nm) then move the red measurably.
        (1.5, 3.0, 0.35, 1.0, 60.0, 1, 3, 1),
        (1.0, 3.0, 0.35, 1.0, 200.0, 0, 3, 1)):
    CASES.append((zenith, turbidity, ozone, size, water, mode, model, space))

with open(os.path.join(here, "sun_colors_golden.txt"), "w") as f:
    f.write("# Sun colours computed by derive_sun_colors.py from the published model.\n")
    f.write("# zenith turbidity ozone size water colorMode skyModel colorSpace"
            " disc.r disc.g disc.b light.r light.g light.b\n")
    for c in CASES:
        disc, light = sun_colors(*c)
        f.write(" ".join("%g" % v for v in c) + " " + " ".join("%.9g" % v for v in disc + light) + "\n")
