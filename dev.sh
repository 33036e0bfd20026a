#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program or the tests.
#   ./dev.sh run     build and start the program
#   ./dev.sh build   build only
#   ./dev.sh test    build and run the whole test suite
#   ./dev.sh asan    the suite under AddressSanitizer + UndefinedBehaviorSanitizer
#   ./dev.sh tsan    the threaded transport tests under ThreadSanitizer
#   ./dev.sh fuzz    the libFuzzer targets, each for FUZZ_SECONDS (default 60)
set -euo pipefail
cd "$(dirname "$0")"

packages=(build-essential cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev
          libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev iproute2 util-linux
          fonts-dejavu-core xvfb xauth openbox xdotool x11-utils)

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

jobs=$(nproc)

build() { # build DIR [cmake options...] [-- targets...]
  local dir=$1; shift
  local options=() targets=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do options+=("$1"); shift; done
  [ $# -gt 0 ] && shift && targets=(--target "$@")
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}"
  cmake --build "$dir" -j "$jobs" "${targets[@]}"
}

suite() { # suite DIR [ctest options...]
  local dir=$1; shift
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
}

case "${1:-}" in
  run)
    install_missing
    build build
    exec ./build/app/DalvoConfig
    ;;
  build)
    install_missing
    build build
    ;;
  test)
    install_missing
    build build
    suite build
    ;;
  asan)
    install_missing
    build build-asan -DDALVO_SANITIZE=address -DDALVO_BENCH=OFF
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
      LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0 \
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 suite build-asan
    ;;
  tsan)
    install_missing
    build build-tsan -DDALVO_SANITIZE=thread -DDALVO_BENCH=OFF
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
      suite build-tsan -L transport
    ;;
  fuzz)
    install_missing
    fuzzers=(RylBaseFuzz DispatchFuzz)
    build build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DDALVO_FUZZ=ON -DDALVO_SANITIZE=address \
      -DDALVO_BENCH=OFF -- "${fuzzers[@]}"
    for f in "${fuzzers[@]}"; do
      mkdir -p "build-fuzz/corpus/$f" "build-fuzz/artifacts/$f"
      # Crash, leak and timeout inputs land in the build folder, never in the tree.
      QT_QPA_PLATFORM=offscreen LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0 \
        "build-fuzz/tests/fuzz/$f" -max_total_time="${FUZZ_SECONDS:-60}" -print_final_stats=1 \
        -artifact_prefix="build-fuzz/artifacts/$f/" "build-fuzz/corpus/$f" tests/fuzz/seeds
    done
    ;;
  *)
    sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
