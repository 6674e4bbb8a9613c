#!/usr/bin/env python3
"""The reference figure for the 128-point transform benchmark
(Fft128ForwardInverse): numpy's pocketfft on the same size.

numpy.fft.rfft / irfft run over batches of M rows of 128 points; the time of
one call is fitted as overhead + M * per_row, so the Python call overhead
drops out and per_row is the cost of one 128-point transform (numpy works in
double and copies each row in and out). scipy.fft, when installed, is
measured the same way in single precision.

    taskset -c 3 python3 bench/pocketfft_128.py
"""
import timeit

import numpy as np

ROWS = [16, 32, 64, 128, 256, 512]


def per_row(make):
    times = []
    for m in ROWS:
        call = make(m)
        number = max(50, 40000 // m)
        times.append(min(timeit.repeat(call, number=number, repeat=7)) / number)
    slope, _ = np.polyfit(ROWS, times, 1)
    return slope


def measure(name, fft, dtype):
    rng = np.random.default_rng(1)

    def forward(m):
        a = rng.standard_normal((m, 128)).astype(dtype)
        return lambda: fft.rfft(a, axis=-1)

    def inverse(m):
        spectrum = fft.rfft(rng.standard_normal((m, 128)).astype(dtype), axis=-1)
        return lambda: fft.irfft(spectrum, n=128, axis=-1)

    f, i = per_row(forward), per_row(inverse)
    print(f"{name}: forward {f * 1e9:.0f} ns, inverse {i * 1e9:.0f} ns, pair {(f + i) * 1e9:.0f} ns per 128 points")


measure(f"numpy {np.__version__} (pocketfft, double)", np.fft, np.float64)
try:
    import scipy
    import scipy.fft

    measure(f"scipy {scipy.__version__} (pocketfft, single)", scipy.fft, np.float32)
except ImportError:
    pass
