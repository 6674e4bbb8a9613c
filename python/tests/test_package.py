"""Finding the shared library, and installing the package with pip."""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

from conftest import PACKAGE_ROOT

LIBRARY = pathlib.Path(os.environ["QORTECH64_LIBRARY"])
PROBE = "import qortech64; print(qortech64.library_path()); print(len(qortech64.effects()))"


def _python(code, env, cwd, python=sys.executable):
    clean = {k: v for k, v in os.environ.items() if k not in ("QORTECH64_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
    return subprocess.run([python, "-c", code], env={**clean, **env}, cwd=cwd, capture_output=True, text=True,
                          timeout=120)


def _copy_package(target):
    shutil.copytree(PACKAGE_ROOT / "qortech64", target / "qortech64",
                    ignore=shutil.ignore_patterns("__pycache__", "lib*.so*"))
    return target


def test_a_missing_library_says_what_was_tried(tmp_path):
    root = _copy_package(tmp_path / "bare")
    done = _python(PROBE, {"PYTHONPATH": str(root), "QORTECH64_LIBRARY": str(tmp_path / "nothing.so")}, tmp_path)
    assert done.returncode != 0
    assert (f"LibraryNotFoundError: cannot load the qortech64 shared library; tried "
            f"QORTECH64_LIBRARY={tmp_path / 'nothing.so'} (no such file)") in done.stderr
    done = _python(PROBE, {"PYTHONPATH": str(root)}, tmp_path)
    beside = root / "qortech64" / "libqortech64.so"
    assert done.returncode != 0 and f"beside the package: {beside} (no such file)" in done.stderr
    assert "the system library path: libqortech64.so" in done.stderr


def test_the_library_is_found_beside_the_package_and_on_the_system_path(tmp_path):
    root = _copy_package(tmp_path / "bundled")
    shutil.copyfile(LIBRARY.resolve(), root / "qortech64" / "libqortech64.so")
    done = _python(PROBE, {"PYTHONPATH": str(root)}, tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[0] == str(root / "qortech64" / "libqortech64.so")
    done = _python(PROBE, {"PYTHONPATH": str(_copy_package(tmp_path / "system")),
                           "LD_LIBRARY_PATH": str(LIBRARY.parent)}, tmp_path)
    assert done.returncode == 0, done.stderr
    assert pathlib.Path(done.stdout.splitlines()[0]).resolve() == LIBRARY.resolve()


@pytest.mark.skipif(sys.platform != "linux", reason="the venv layout below is Linux's")
def test_pip_installs_the_package_with_its_library(tmp_path):
    source = tmp_path / "source"
    source.mkdir()
    for name in ("pyproject.toml", "setup.py"):
        shutil.copy(PACKAGE_ROOT / name, source)
    _copy_package(source)
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", "--system-site-packages", str(venv)], check=True)
    python = venv / "bin" / "python"
    done = subprocess.run([sys.executable, "-m", "pip", "--python", str(python), "install", "--quiet",
                           "--no-build-isolation", "--no-index", str(source)],
                          env={**os.environ, "QORTECH64_LIBRARY": str(LIBRARY.resolve())}, capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    done = _python(PROBE, {}, tmp_path, python=str(python))
    assert done.returncode == 0, done.stderr
    path = pathlib.Path(done.stdout.splitlines()[0])
    assert path.name == "libqortech64.so" and path.parent.parent.name == "site-packages"
