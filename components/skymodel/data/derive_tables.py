#!/usr/bin/env python3
"""Derives two of this folder's tables from published sources (see README.md).

solar_wavenumber.txt: the ASTM E-490-00a extraterrestrial spectrum
(astm_e490_00a.txt, W/m^2/um against wavelength in um) put on the grid of
wavenumbers 60, 80, ... 49960 cm^-1: E(nu) = E(lambda) lambda^2 / 1e4 in
W/m^2/cm^-1, lambda = 1e4 / nu um, E(lambda) interpolated linearly.

air_refractivity.txt: (n^2 - 1)^2 of standard air at 300, 310, ... 800 nm
from the dispersion formula of Peck and Reeder (1972):
(n - 1) 1e8 = 8060.51 + 2480990 / (132.274 - s^2) + 17455.7 / (39.32957 - s^2),
s = 1 / lambda in um^-1.
"""
import bisect, os

here = os.path.dirname(os.path.abspath(__file__))

def e490():
    wl, e = [], []
    for line in open(os.path.join(here, "astm_e490_00a.txt")):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        a, b = line.split()[:2]
        wl.append(float(a)); e.append(float(b))
    return wl, e

def interp(xs, ys, x):
    i = bisect.bisect_right(xs, x)
    if i <= 0: return ys[0]
    if i >= len(xs): return ys[-1]
    t = (x - xs[i - 1]) / (xs[i] - xs[i - 1])
    return ys[i - 1] * (1 - t) + ys[i] * t

wl, e = e490()
with open(os.path.join(here, "solar_wavenumber.txt"), "w") as f:
    f.write("# Extraterrestrial solar spectral irradiance on a wavenumber grid, derived\n")
    f.write("# from ASTM E-490-00a by derive_tables.py (see README.md).\n")
    f.write("# Columns: wavenumber (cm^-1), irradiance (W/m^2 per cm^-1). 2496 rows.\n")
    for k in range(2496):
        nu = 60 + 20 * k
        lam = 1e4 / nu
        f.write("%d %.5g\n" % (nu, interp(wl, e, lam) * lam * lam / 1e4))

with open(os.path.join(here, "air_refractivity.txt"), "w") as f:
    f.write("# (n^2 - 1)^2 of standard air at 300, 310, ... 800 nm, from the formula of\n")
    f.write("# Peck and Reeder (1972) by derive_tables.py (see README.md). 51 values.\n")
    for k in range(51):
        s2 = (1000.0 / (300 + 10 * k)) ** 2
        n1 = (8060.51 + 2480990 / (132.274 - s2) + 17455.7 / (39.32957 - s2)) * 1e-8
        f.write("%.5g\n" % ((n1 * (n1 + 2)) ** 2))
