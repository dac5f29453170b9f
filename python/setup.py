"""pip install --no-build-isolation python/ builds the native module with
the project's CMake build (in SPARSEFACTOR_BUILD_DIR, default build/ at the
repository's root) and installs the package with it. Everything it needs
comes from Debian: scripts/setup.sh bindings."""

import os
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent.parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(os.environ.get("SPARSEFACTOR_BUILD_DIR", ROOT / "build"))
        subprocess.run(
            ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
             f"-DPython3_EXECUTABLE={sys.executable}"], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_sparsefactor", "-j"],
                       check=True)
        built = next((build / "python" / "sparsefactor").glob("_sparsefactor*.so"))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        self.copy_file(str(built), str(target))


setup(
    name="sparsefactor",
    version="0.1.0",
    description="Sparse Bayesian factor analysis of expression matrices",
    packages=["sparsefactor"],
    ext_modules=[Extension("sparsefactor._sparsefactor", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    install_requires=["numpy"],
    python_requires=">=3.8",
)
