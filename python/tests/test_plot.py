"""Response and comparison plots: what they measure, and the files written."""

import struct
import subprocess
import sys

import numpy as np
import pytest

import qortech64
from conftest import PACKAGE_ROOT, programme

plot = pytest.importorskip("qortech64.plot")
pytest.importorskip("matplotlib")


def png_size(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", "not a PNG file"
    return struct.unpack(">II", data[16:24])


def test_a_pure_gain_measures_flat_at_its_gain_on_its_own_channels():
    # The limiter below its ceiling is its boost and nothing else.
    with qortech64.Effect("Qor Hard Limiter") as fx:
        fx.parameters["HL-Boost Gain"] = 6
        for method in ("sweep", "noise"):
            grid, pairs = plot.measure(fx, 48000, method=method, level_db=-30.0, fmin=50.0, fmax=15000.0)
            assert sorted(pairs) == [(0, 0), (1, 1)]
            for h in pairs.values():
                gain = 20 * np.log10(np.abs(h))
                assert np.all(np.abs(gain - 20 * np.log10(10 ** (6 * 0.05))) < 0.05), method
                assert np.all(np.abs(np.angle(h)) < 0.01)


def test_response_writes_a_png_of_the_size_asked(tmp_path):
    target = tmp_path / "response.png"
    figure = plot.response("Qor Hard Limiter", settings={"HL-Boost Gain": 6}, seconds=0.5, size=(800, 500),
                           path=target)
    assert png_size(target) == (800, 500)
    title = figure.axes[0].get_title()
    assert "Qor Hard Limiter" in title and "HL-Boost Gain = 6 dB" in title
    assert [ax.get_ylabel() for ax in figure.axes] == ["Magnitude (dB)", "Phase (degrees)"]
    assert figure.axes[-1].get_xlabel() == "Frequency (Hz)"


def test_compare_writes_a_png_with_labelled_axes(tmp_path):
    audio = programme(2, 24000, 48000)
    with qortech64.Effect("Qor Hard Limiter") as fx:
        out = fx(audio, 48000)
    target = tmp_path / "compare.png"
    figure = plot.compare(audio, out, 48000, path=target)
    assert png_size(target) == plot.DEFAULT_SIZE
    assert [ax.get_xlabel() for ax in figure.axes] == ["Frequency (Hz)", "Time (s)"]


def _cli(*args, cwd):
    return subprocess.run([sys.executable, "-m", "qortech64", *args], cwd=cwd, capture_output=True, text=True,
                          timeout=120, env={**__import__("os").environ, "PYTHONPATH": str(PACKAGE_ROOT)})


def test_the_command_line_plot(tmp_path):
    done = _cli("plot", "Qor Hard Limiter", "--set", "HL-Boost Gain=6", "--seconds", "0.5", "--size", "640x480",
                "-o", "response.png", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "wrote response.png (640 x 480 pixels)\n"
    assert png_size(tmp_path / "response.png") == (640, 480)


@pytest.mark.parametrize("args,code,message", [
    (["plot", "Qor Nothing"], 2, 'unknown effect "Qor Nothing"; effects: '),
    (["plot", "Qor Hard Limiter", "--set", "HL-Boost Gain"], 2, '--set expects NAME=VALUE, got "HL-Boost Gain"'),
    (["plot", "Qor Hard Limiter", "--set", "HL-Boost Gain=99"], 2, '"HL-Boost Gain" = 99 lies outside its range'),
    (["plot", "Qor Hard Limiter", "--seconds", "0.2", "-o", "missing/x.png"], 3, 'cannot write "missing/x.png"'),
])
def test_the_command_line_says_what_is_wrong(tmp_path, args, code, message):
    done = _cli(*args, cwd=tmp_path)
    assert done.returncode == code and done.stderr.startswith("qortech64: error: " + message), done.stderr
    assert not list(tmp_path.iterdir())
