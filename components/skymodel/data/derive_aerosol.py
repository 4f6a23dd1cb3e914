#!/usr/bin/env python3
"""Derives the aerosol tables of this folder from Lorenz-Mie theory.

aerosol_k.txt: the aerosol K factor at 300, 301, ... 800 nm (501 values).
aerosol_phase.txt: the aerosol phase function at 0, 0.1, ... 180 degrees
(1801 rows) for 300, 310, ... 790 nm (50 columns).

The haze is a Junge (power-law) population of homogeneous spheres,
dN/dr = C r^-5 for r_min <= r <= r_max, of one refractive index m, the
population behind the Angstrom form the sky model's Mie coefficient takes
(0.434 pi c (2 pi / lambda)^(v - 2) K with v = 4). For each size parameter
x = 2 pi r / lambda the Mie coefficients a_n, b_n come from the recurrences of
Bohren and Huffman (1983, BHMIE: downward logarithmic derivative, upward
Riccati-Bessel functions) and the amplitudes S1, S2 from the angular
functions pi_n, tau_n. Over the population

  K(lambda) = A * integral of Q_ext(x) x^-2 d ln x
  P(lambda, theta) = B * 4 pi * integral of (|S1|^2 + |S2|^2) / 2 x^-4 d ln x
                       / integral of pi Q_sca(x) x^-2 d ln x

both over [k r_min, k r_max] (k = 2 pi / lambda): the extinction over k^2,
and the differential scattering cross-section over the scattering one (a
phase function of mean 1 over the sphere, times B). With m fixed, the wavelength moves only the integration
limits along one grid of x, so the Mie sums are made once per grid point.
r_min, r_max and Re(m) are fitted (Nelder-Mead) to the ratios of the anchor
values: K(800 nm) / K(300 nm) = 0.6902 / 0.6211 and, at 300 nm,
P(0) / P(90 deg) = 4.6 / 0.124 and P(180 deg) / P(90 deg) = 0.131 / 0.124;
the scales A and B then put K(300 nm) at 0.6211 and P(300 nm, 90 deg) at
0.124. The fit and its residuals are printed and stated in README.md.

Run: python3 derive_aerosol.py  (pure Python 3, about a minute on 4 cores)
"""
import cmath, math, os, sys
from multiprocessing import Pool

here = os.path.dirname(os.path.abspath(__file__))

ANGLES = 1801
WAVELENGTHS = [300 + 10 * i for i in range(50)]
IMAG = 0.0  # non-absorbing spheres: the tables' scattering is all extinction


def mie_ab(m, x):
    nstop = int(x + 4.0 * x ** (1.0 / 3.0) + 2.0)
    mx = m * x
    nmx = int(max(nstop, abs(mx))) + 16
    d = [0j] * (nmx + 1)
    for n in range(nmx, 0, -1):
        d[n - 1] = n / mx - 1.0 / (d[n] + n / mx)
    psi0, psi1 = math.cos(x), math.sin(x)
    chi0, chi1 = -math.sin(x), math.cos(x)
    xi1 = complex(psi1, -chi1)
    a, b = [], []
    for n in range(1, nstop + 1):
        psi = (2 * n - 1) / x * psi1 - psi0
        chi = (2 * n - 1) / x * chi1 - chi0
        xi = complex(psi, -chi)
        da = d[n] / m + n / x
        db = d[n] * m + n / x
        a.append((da * psi - psi1) / (da * xi - xi1))
        b.append((db * psi - psi1) / (db * xi - xi1))
        psi0, psi1, chi0, chi1 = psi1, psi, chi1, chi
        xi1 = complex(psi1, -chi1)
    return a, b


def efficiencies(a, b, x):
    qext = sum((2 * n + 3) * (an + bn).real for n, (an, bn) in enumerate(zip(a, b)))
    qsca = sum((2 * n + 3) * (abs(an) ** 2 + abs(bn) ** 2) for n, (an, bn) in enumerate(zip(a, b)))
    return 2.0 / (x * x) * qext, 2.0 / (x * x) * qsca


def intensity(a, b, mus):
    """(|S1|^2 + |S2|^2) / 2 at each cosine of the scattering angle."""
    out = []
    for mu in mus:
        p0, p1 = 0.0, 1.0
        s1 = s2 = 0j
        for n in range(1, len(a) + 1):
            pi_n = p1
            tau = n * mu * pi_n - (n + 1) * p0
            f = (2 * n + 1) / (n * (n + 1))
            s1 += f * (a[n - 1] * pi_n + b[n - 1] * tau)
            s2 += f * (a[n - 1] * tau + b[n - 1] * pi_n)
            p0, p1 = p1, ((2 * n + 1) * mu * p1 - (n + 1) * p0) / n
        out.append(0.5 * (abs(s1) ** 2 + abs(s2) ** 2))
    return out


def point(args):
    m, x, mus = args
    a, b = mie_ab(m, x)
    qext, qsca = efficiencies(a, b, x)
    return qext, qsca, intensity(a, b, mus)


def overlap_weights(u, lo, hi):
    """Weights of the grid values u (ascending) for the integral of their
    piecewise-linear interpolant over [lo, hi]."""
    w = [0.0] * len(u)
    for i in range(len(u) - 1):
        a, b = max(lo, u[i]), min(hi, u[i + 1])
        if b <= a:
            continue
        h = u[i + 1] - u[i]
        # integral of (u1 - t)/h and (t - u0)/h over [a, b]
        w[i] += ((u[i + 1] - a) ** 2 - (u[i + 1] - b) ** 2) / (2 * h)
        w[i + 1] += ((b - u[i]) ** 2 - (a - u[i]) ** 2) / (2 * h)
    return w


class Population:
    def __init__(self, rmin, rmax, nreal, mus, points=160, pool=None):
        self.rmin, self.rmax = rmin, rmax
        m = complex(nreal, IMAG)
        xlo = 2 * math.pi * rmin / 0.8001
        xhi = 2 * math.pi * rmax / 0.2999
        self.u = [math.log(xlo) + (math.log(xhi) - math.log(xlo)) * i / (points - 1) for i in range(points)]
        jobs = [(m, math.exp(t), mus) for t in self.u]
        self.pts = pool.map(point, jobs, chunksize=1) if pool else [point(j) for j in jobs]

    def limits(self, nm):
        k = 2 * math.pi / (nm / 1000.0)
        return math.log(k * self.rmin), math.log(k * self.rmax)

    def k_factor(self, nm):
        w = overlap_weights(self.u, *self.limits(nm))
        return sum(wi * q[0] / math.exp(2 * t) for wi, q, t in zip(w, self.pts, self.u))

    def phase(self, nm):
        w = overlap_weights(self.u, *self.limits(nm))
        # dsigma/dOmega = I / k^2 and sigma = pi r^2 Q; per d ln x with
        # dN ~ x^-4: the k powers are common to both and cancel.
        sca = sum(wi * q[1] * math.pi * math.exp(2 * t) * math.exp(-4 * t) for wi, q, t in zip(w, self.pts, self.u))
        n = len(self.pts[0][2])
        out = [0.0] * n
        for wi, q, t in zip(w, self.pts, self.u):
            if wi == 0.0:
                continue
            f = wi * math.exp(-4 * t)
            for j in range(n):
                out[j] += f * q[2][j]
        return [4 * math.pi * v / sca for v in out]


TARGET_K = 0.6902 / 0.6211
TARGET_FWD = 4.6 / 0.124
TARGET_BACK = 0.131 / 0.124
ANCHOR_MUS = [1.0, 0.0, -1.0]


def misfit(params, points=240):
    rmin, rmax, nreal = params
    if not (0.005 < rmin < rmax < 20.0 and 1.2 < nreal < 1.8):
        return 1e9
    pop = Population(rmin, rmax, nreal, ANCHOR_MUS, points)
    p = pop.phase(300)
    r = [math.log(pop.k_factor(800) / pop.k_factor(300) / TARGET_K), math.log(p[0] / p[1] / TARGET_FWD),
         math.log(p[2] / p[1] / TARGET_BACK)]
    return sum(v * v for v in r)


def nelder_mead(f, x0, step, iterations=1000):
    pts = [list(x0)] + [[x0[j] + (step[j] if j == i else 0.0) for j in range(len(x0))] for i in range(len(x0))]
    vals = [f(p) for p in pts]
    for _ in range(iterations):
        order = sorted(range(len(pts)), key=lambda i: vals[i])
        pts, vals = [pts[i] for i in order], [vals[i] for i in order]
        if vals[0] < 1e-12:
            break
        c = [sum(p[j] for p in pts[:-1]) / (len(pts) - 1) for j in range(len(x0))]
        refl = [c[j] + (c[j] - pts[-1][j]) for j in range(len(x0))]
        fr = f(refl)
        if fr < vals[0]:
            exp_ = [c[j] + 2 * (c[j] - pts[-1][j]) for j in range(len(x0))]
            fe = f(exp_)
            pts[-1], vals[-1] = (exp_, fe) if fe < fr else (refl, fr)
        elif fr < vals[-2]:
            pts[-1], vals[-1] = refl, fr
        else:
            con = [c[j] + 0.5 * (pts[-1][j] - c[j]) for j in range(len(x0))]
            fc = f(con)
            if fc < vals[-1]:
                pts[-1], vals[-1] = con, fc
            else:
                for i in range(1, len(pts)):
                    pts[i] = [pts[0][j] + 0.5 * (pts[i][j] - pts[0][j]) for j in range(len(x0))]
                    vals[i] = f(pts[i])
    best = min(range(len(pts)), key=lambda i: vals[i])
    return pts[best], vals[best]


def main():
    start = [float(v) for v in sys.argv[1:4]] if len(sys.argv) >= 4 else [0.1, 1.0, 1.5]
    params, err = nelder_mead(misfit, start, [0.03, 0.3, 0.05])
    rmin, rmax, nreal = params
    print("fit: r_min %.6g um, r_max %.6g um, m %.6g%+.3gi, misfit %.3g" % (rmin, rmax, nreal, IMAG, err))
    mus = [math.cos(math.radians(0.1 * j)) for j in range(ANGLES)]
    with Pool(4) as pool:
        pop = Population(rmin, rmax, nreal, mus, 240, pool)
    kscale = 0.6211 / pop.k_factor(300)
    phases = [pop.phase(nm) for nm in WAVELENGTHS]
    pscale = 0.124 / phases[0][900]
    ks = [kscale * pop.k_factor(300 + i) for i in range(501)]
    print("K(300) %.5g K(800) %.5g; P(300): 0 deg %.5g, 90 deg %.5g, 180 deg %.5g; A %.6g, B %.6g"
          % (ks[0], ks[500], pscale * phases[0][0], pscale * phases[0][900], pscale * phases[0][1800], kscale,
             pscale))
    with open(os.path.join(here, "aerosol_k.txt"), "w") as f:
        f.write("# Aerosol K factor at 300, 301, ... 800 nm (501 values), from Lorenz-Mie\n")
        f.write("# theory by derive_aerosol.py (see README.md): r_min %.6g um, r_max %.6g um,\n" % (rmin, rmax))
        f.write("# m = %.6g, scale %.6g.\n" % (nreal, kscale))
        for v in ks:
            f.write("%.6g\n" % v)
    with open(os.path.join(here, "aerosol_phase.txt"), "w") as f:
        f.write("# Aerosol phase function, from Lorenz-Mie theory by derive_aerosol.py (see\n")
        f.write("# README.md): one row per angle 0, 0.1, ... 180 degrees (1801 rows), one\n")
        f.write("# column per wavelength 300, 310, ... 790 nm (50 columns); scale %.6g.\n" % pscale)
        for j in range(ANGLES):
            f.write(" ".join("%.5g" % (pscale * p[j]) for p in phases) + "\n")


if __name__ == "__main__":
    main()
