# shellcheck shell=bash
# Sourced by scripts/test and scripts/stress: the test builds both use, each in build/<name>.
#   normal    RelWithDebInfo with the benchmarks
#   sanitize  Debug with AddressSanitizer and UndefinedBehaviorSanitizer (leak detection on)
#   tsan      ThreadSanitizer; only the test programs whose code runs threads: uploads, loops,
#             sessions, the programs (the demo)

qvsdk_generator=()
command -v ninja >/dev/null && qvsdk_generator=(-G Ninja)

# The test programs of the ThreadSanitizer build, and the labels of their tests.
qvsdk_tsan_targets=(qvsdk_platform_tests qvsdk_video_tests qvsdk_connection_tests qvsdk_simulator_tests
  qvsdk_tools_tests)
qvsdk_tsan_labels='^(platform|video|connection|simulator|tools)$'

# Configures and builds build/<name> with `jobs` parallel jobs.
qvsdk_build() {
  local name=$1 jobs=$2
  case "$name" in
    normal)
      cmake -S . -B build/normal "${qvsdk_generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVSDK_BUILD_BENCH=ON \
        -DQVSDK_WERROR=ON
      cmake --build build/normal -j "$jobs" ;;
    sanitize)
      cmake -S . -B build/sanitize "${qvsdk_generator[@]}" -DCMAKE_BUILD_TYPE=Debug -DQVSDK_SANITIZE=ON -DQVSDK_WERROR=ON
      cmake --build build/sanitize -j "$jobs" ;;
    tsan)
      cmake -S . -B build/tsan "${qvsdk_generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVSDK_TSAN=ON \
        -DQVSDK_BUILD_TOOLS=ON
      cmake --build build/tsan -j "$jobs" --target "${qvsdk_tsan_targets[@]}" ;;
    *)
      echo "unknown build: $name (normal, sanitize or tsan)" >&2
      return 2 ;;
  esac
}

# Runs the tests of build/<name> through CTest with that build's sanitizer options; further
# arguments go to ctest.
qvsdk_ctest() {
  local name=$1
  shift
  case "$name" in
    normal)
      ctest --test-dir build/normal "$@" ;;
    sanitize)
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1 \
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build/sanitize "$@" ;;
    tsan)
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
        ctest --test-dir build/tsan -L "$qvsdk_tsan_labels" "$@" ;;
    *)
      echo "unknown build: $name (normal, sanitize or tsan)" >&2
      return 2 ;;
  esac
}
