"""Builds the package from pyproject.toml. With QORTECH64_LIBRARY set to an
absolute path when the package is built, that shared library is copied into
it, so that the installed package finds its library beside itself."""

import os
import shutil

from setuptools import setup
from setuptools.command.build_py import build_py


class BuildWithLibrary(build_py):
    def run(self):
        super().run()
        library = os.environ.get("QORTECH64_LIBRARY")
        if not library:
            return
        if not os.path.isabs(library) or not os.path.isfile(library):
            raise SystemExit(f"QORTECH64_LIBRARY={library}: give the shared library's absolute path")
        # The real file, under the name the loader looks for beside the package.
        name = ("qortech64.dll" if library.endswith(".dll") else
                "libqortech64.dylib" if library.endswith(".dylib") else "libqortech64.so")
        shutil.copyfile(os.path.realpath(library), os.path.join(self.build_lib, "qortech64", name))
        print(f"copied {library} into the package")


setup(cmdclass={"build_py": BuildWithLibrary})
