#!/usr/bin/env python3
"""Designs the wide-surround processor's three response tables (32, 44.1 and
48 kHz) and prints them as the C++ constants of
src/effects/lumora/modules/wide_surround/wide_surround_tables.cpp.

The processor filters a difference signal in frames of 128 samples (the
previous 64 and the current 64, the second half of the result kept) with a
128-point real transform, multiplying bin k by the table's complex value:
position k holds its real part (k = 0 .. 64, DC and Nyquist real) and
position 128 - k the negated imaginary part (k = 1 .. 63). That frame scheme
is an exact overlap-save, and the block rate does not alias in time, only
when the table's impulse response is zero at n = 65 .. 127. So each table is
the transform of a short causal FIR, taps 0 .. M plus one tap at 64 (which
gives the small alternation of the first bins), chosen by a quadratic
programme: the smoothest taps (least squared second difference, running out
to zero after tap M) such that

  - the first four table values are the given ones (equalities), and at
    48 kHz the Nyquist value is -0.356;
  - at 48 kHz every real part lies in [-0.616, -0.356] and every imaginary
    part in [-0.149, 0.149] (inside the range [-0.149, 0.164] whichever sign
    convention the range is read in);
  - at 44.1 and 32 kHz the same bounds scaled by the rate's first value
    over the 48 kHz first value.

Run with the Debian Python (numpy and scipy): /usr/bin/python3 tools/design/wide_surround_response.py
It is not a build step; its output is checked in. `--taps` prints the FIR
taps as well, `--order M` chooses M. The default, 16, is a little above the
smallest M feasible at every rate (13, where the bounds force a ripple of
about 0.09 into the 32 kHz response; at 16 it is gone).
"""
import argparse
import sys

import numpy as np
from scipy.optimize import minimize

N = 128
HALF = N // 2
FIRST = {
    48000: [-0.50155, -0.49389, -0.49834, -0.48881],
    44100: [-0.482, -0.47831, -0.4789, -0.4751],
    32000: [-0.34587, -0.34439, -0.34295, -0.34372],
}
REAL_RANGE = (-0.616, -0.356)
IMAG_LIMIT = 0.149
NYQUIST_48K = -0.356
MARGIN = 2e-6  # kept inside the bounds so that rounding to float cannot leave them


def tap_positions(order):
    return list(range(order + 1)) + [HALF]


def bin_matrices(order):
    """Re H[k] = A_re @ taps, Im H[k] = A_im @ taps for k = 0 .. 64."""
    n = np.array(tap_positions(order), dtype=float)
    k = np.arange(HALF + 1, dtype=float)[:, None]
    phase = 2.0 * np.pi * k * n[None, :] / N
    return np.cos(phase), -np.sin(phase)


def smoothness(order):
    """Second differences of taps 0 .. M followed by two zeros."""
    count = order + 1
    rows = []
    for i in range(2, count + 2):
        row = np.zeros(count + 1)  # the tap at 64 is not part of the curve
        for j, w in ((i, 1.0), (i - 1, -2.0), (i - 2, 1.0)):
            if j < count:
                row[j] = w
        rows.append(row)
    d = np.array(rows)
    q = d.T @ d
    q[count, count] += 1e-9  # keeps the tap at 64 determined
    return q


def design(rate, order):
    a_re, a_im = bin_matrices(order)
    ratio = FIRST[rate][0] / FIRST[48000][0]
    lo_r, hi_r = REAL_RANGE[0] * ratio, REAL_RANGE[1] * ratio
    lim_i = IMAG_LIMIT * ratio
    eq_rows = [a_re[k] for k in range(4)]
    eq_vals = list(FIRST[rate])
    if rate == 48000:
        eq_rows.append(a_re[HALF])
        eq_vals.append(NYQUIST_48K)
    a_eq, b_eq = np.array(eq_rows), np.array(eq_vals)
    # g(x) >= 0 for every inequality; the equality bins are left to the
    # equalities (48 kHz's Nyquist value sits on its bound).
    ineq = [(a_re[k], -(lo_r + MARGIN)) for k in range(4, HALF + 1) if not (rate == 48000 and k == HALF)]
    ineq += [(-a_re[k], hi_r - MARGIN) for k in range(4, HALF + 1) if not (rate == 48000 and k == HALF)]
    ineq += [(a_im[k], lim_i - MARGIN) for k in range(1, HALF)]
    ineq += [(-a_im[k], lim_i - MARGIN) for k in range(1, HALF)]
    g_a = np.array([r for r, _ in ineq])
    g_b = np.array([b for _, b in ineq])
    q = smoothness(order)
    x0 = np.linalg.lstsq(a_eq, b_eq, rcond=None)[0]
    res = minimize(
        lambda x: 0.5 * x @ q @ x,
        x0,
        jac=lambda x: q @ x,
        method="SLSQP",
        constraints=[
            {"type": "eq", "fun": lambda x: a_eq @ x - b_eq, "jac": lambda x: a_eq},
            {"type": "ineq", "fun": lambda x: g_a @ x + g_b, "jac": lambda x: g_a},
        ],
        options={"maxiter": 2000, "ftol": 1e-15},
    )
    x = res.x
    ok = res.success and np.max(np.abs(a_eq @ x - b_eq)) < 1e-9 and np.min(g_a @ x + g_b) > -1e-9
    return ok, x


def table(order, taps):
    a_re, a_im = bin_matrices(order)
    re, im = a_re @ taps, a_im @ taps
    t = np.zeros(N)
    t[: HALF + 1] = re
    for k in range(1, HALF):
        t[N - k] = -im[k]
    return t


def check(rate, values):
    """The float table's impulse response, the stated values and the ranges."""
    v = values.astype(np.float64)
    spectrum = np.zeros(N, dtype=complex)
    spectrum[0], spectrum[HALF] = v[0], v[HALF]
    for k in range(1, HALF):
        spectrum[k] = complex(v[k], -v[N - k])
        spectrum[N - k] = np.conj(spectrum[k])
    h = np.fft.ifft(spectrum)
    ratio = FIRST[rate][0] / FIRST[48000][0]
    return {
        "tail": float(np.max(np.abs(h[HALF + 1:]))),
        "imag_h": float(np.max(np.abs(h.imag))),
        "first": float(np.max(np.abs(v[:4] - np.array(FIRST[rate], dtype=np.float32)))),
        "real": (float(v[: HALF + 1].min() / ratio), float(v[: HALF + 1].max() / ratio)),
        "imag": (float(v[HALF + 1:].min() / ratio), float(v[HALF + 1:].max() / ratio)),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--order", type=int, default=16, help="highest tap M below 64 (default 16)")
    parser.add_argument("--taps", action="store_true", help="print the FIR taps too")
    args = parser.parse_args()
    order = args.order
    if not 1 <= order < HALF:
        sys.exit("the order lies between 1 and 63")
    designs = {rate: design(rate, order) for rate in FIRST}
    if not all(ok for ok, _ in designs.values()):
        sys.exit(f"no feasible design with taps 0..{order}")
    print(f"// Designed by tools/design/wide_surround_response.py: taps 0..{order} and 64.")
    for rate in (48000, 44100, 32000):
        taps = designs[rate][1]
        values = table(order, taps).astype(np.float32)
        values[:4] = np.array(FIRST[rate], dtype=np.float32)
        if rate == 48000:
            values[HALF] = np.float32(NYQUIST_48K)
        c = check(rate, values)
        print(f"// {rate}: impulse response beyond 64 at most {c['tail']:.2e}; real parts "
              f"{c['real'][0]:.4f}..{c['real'][1]:.4f}, imaginary {c['imag'][0]:.4f}..{c['imag'][1]:.4f} "
              f"(scaled to 48 kHz)")
        if args.taps:
            print("// taps: " + ", ".join(f"{t:.9g}" for t in taps))
        print(f"const float kWideSurroundResponse{rate // 1000 if rate != 44100 else '44_1'}[128] = {{")
        for row in range(0, N, 4):
            print("    " + ", ".join(f"{float(x):.9g}f" for x in values[row:row + 4]) + ",")
        print("};")


if __name__ == "__main__":
    main()
