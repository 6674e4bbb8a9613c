"""Shared pieces of the binding's tests: the package from this checkout, the
library and the qortech host of a build tree, and deterministic signals."""

import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

PACKAGE_ROOT = pathlib.Path(__file__).resolve().parents[1]
REPO = PACKAGE_ROOT.parent
sys.path.insert(0, str(PACKAGE_ROOT))  # this checkout's package, not an installed one

# ctest passes the build's library and host; by hand, build/ is used.
os.environ.setdefault("QORTECH64_LIBRARY", str(REPO / "build" / "lib" / "libqortech64.so"))
TOOL = os.environ.get("QORTECH64_TOOL", str(REPO / "build" / "bin" / "qortech"))

import qortech64  # noqa: E402

AVAILABLE = [e.name for e in qortech64.effects() if e.available]
LISTED = [e.name for e in qortech64.effects()]


@pytest.fixture(scope="session")
def tool():
    if not TOOL or not os.access(TOOL, os.X_OK):
        pytest.skip(f"the qortech host is not built ({TOOL or 'not in this build'})")
    return TOOL


def run_tool(*args, check=True):
    """Runs the host; returns (exit code, stdout, stderr)."""
    done = subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=120)
    if check and done.returncode != 0:
        raise AssertionError(f"qortech {' '.join(args)} exited {done.returncode}: {done.stderr}")
    return done.returncode, done.stdout, done.stderr


def tool_error(*args):
    """The message of the host's one error line for a failing command."""
    code, _, stderr = run_tool(*args, check=False)
    assert code != 0, f"qortech {' '.join(args)} succeeded"
    lines = [line for line in stderr.splitlines() if line.startswith("qortech: error: ")]
    assert len(lines) == 1, stderr
    return code, lines[0][len("qortech: error: "):]


def programme(channels, frames, rate, seed=1):
    """A float32 (channels, frames) test programme: a tone and a sweep per
    channel, noise bursts, and clicks to full scale, so that limiters,
    detectors and steering all have something to do."""
    rng = np.random.default_rng(seed)
    t = np.arange(frames) / rate
    out = np.empty((channels, frames))
    for c in range(channels):
        tone = 0.25 * np.sin(2 * np.pi * (110.0 * (c + 1)) * t + c)
        sweep = 0.2 * np.sin(2 * np.pi * 40.0 * t[-1] / np.log(300.0) * (np.exp(t / t[-1] * np.log(300.0)) - 1))
        bursts = 0.5 * rng.standard_normal(frames) * ((np.arange(frames) // 2400) % 3 == c % 3)
        out[c] = tone + sweep + bursts
        out[c, rng.integers(0, frames, 8)] = rng.choice([-1.0, 1.0], 8)
    return np.clip(out, -1.0, 1.0).astype(np.float32)


def varied_settings(fx):
    """Settings away from the defaults for any effect, read from its
    descriptors: switches on, numbers three quarters up their range, the
    middle value string of each enumerated parameter."""
    settings = {}
    for p in fx.parameters.descriptors():
        if p.enumerated:
            if p.values:
                settings[p.name] = p.values[len(p.values) // 2]
        elif (p.minimum, p.maximum) == (0, 1):
            settings[p.name] = 1
        else:
            settings[p.name] = p.minimum + (p.maximum - p.minimum) * 3 // 4
    return settings


def same_bits(a, b):
    a, b = np.asarray(a, dtype=np.float32), np.asarray(b, dtype=np.float32)
    return a.shape == b.shape and np.array_equal(a.view(np.uint32), b.view(np.uint32))
