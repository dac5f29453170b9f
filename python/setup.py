"""pip install --no-build-isolation python/ builds the native module with
the project's CMake build (in SPARSEFACTOR_BUILD_DIR, default build/ at the
repository's root) and installs the package with it. Everything it needs
comes from Debian: scripts/setup.sh bindings. scripts/install-python.sh
makes a virtual environment and runs it there."""

import os
import re
import subprocess
import sys
import sysconfig
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent.parent


def project_version():
    """The program's version, from the project's CMakeLists.txt."""
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(sparsefactor VERSION ([0-9.]+)", text).group(1)


def recorded_interpreter(build):
    """The Python a configured build records, or None."""
    cache = build / "CMakeCache.txt"
    if not cache.exists():
        return None
    for line in cache.read_text(errors="replace").splitlines():
        if line.startswith("Python3_EXECUTABLE:"):
            return line.split("=", 1)[1]
    return None


def configure_command(build):
    """cmake's configure of `build`, choosing this interpreter where the
    build has none that still exists."""
    configure = ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release"]
    # A build already configured keeps its interpreter (a virtual
    # environment's is the same Python, whose modules it takes), so the
    # build's own tests do not come to depend on the environment; one whose
    # interpreter is gone (a removed environment) takes this one, and
    # forgets what it had found of the old one.
    recorded = recorded_interpreter(build)
    if recorded is None or not os.path.exists(recorded):
        if recorded is not None:
            print(f"sparsefactor: {build} was configured for {recorded}, which no longer "
                  f"exists: configuring it again for {sys.executable}", file=sys.stderr)
            configure += ["-U", "_Python3_*", "-U", "Python3_*"]
        configure.append(f"-DPython3_EXECUTABLE={sys.executable}")
    return configure


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(os.environ.get("SPARSEFACTOR_BUILD_DIR", ROOT / "build"))
        subprocess.run(configure_command(build), check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_sparsefactor", "-j"],
                       check=True)
        suffix = sysconfig.get_config_var("EXT_SUFFIX")
        built = build / "python" / "sparsefactor" / f"_sparsefactor{suffix}"
        if not built.exists():
            sys.exit(f"{build} builds the module for another Python than {sys.executable} "
                     f"(no {built.name}): give another SPARSEFACTOR_BUILD_DIR")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        self.copy_file(str(built), str(target))


setup(
    name="sparsefactor",
    version=project_version(),
    description="Sparse Bayesian factor analysis of expression matrices",
    packages=["sparsefactor"],
    ext_modules=[Extension("sparsefactor._sparsefactor", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    install_requires=["numpy"],
    python_requires=">=3.8",
)
