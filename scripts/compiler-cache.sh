# Sourced by the scripts that configure a build, from the repository root:
# sets KV_LAUNCHER to the CMake flags that compile through ccache when it is
# installed (otherwise flags that clear a launcher set by an earlier
# configure). Paths are hashed relative to the repository and the working
# directory not at all, so that another clone (CI's fresh one) reuses what a
# build in this one compiled, whatever its folder.
KV_LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER=)
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
  export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
  KV_LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
