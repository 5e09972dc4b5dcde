#!/bin/sh
# A robot's build: configured as a builder would, with nothing asked for, it
# builds no test and no benchmark, and without the tuner's libraries it
# builds the rest and says so in one line.
# Usage: check_robot_build.sh SOURCE_DIR PYTHON
set -u
source_dir=$1
python=$2
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
if ! cmake -S "$source_dir" -B "$build" -DPYTHON_EXECUTABLE="$python" \
     -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON > "$build/configure.log" 2>&1; then
  cat "$build/configure.log"; exit 1
fi
status=0
grep -q '^-- tandrik_tuner: not built' "$build/configure.log" || { echo "no line saying the tuner is not built"; status=1; }
targets=$(cmake --build "$build" --target help | sed -n 's/^\.\.\. \([^ ]*\).*/\1/p')
for unwanted in tandrik_unit_tests tandrik_detection_tests tandrik_bench tandrik_test_support \
                tandrik_do_nothing_subscriber tandrik_tuner tandrik_detection_headers; do
  if echo "$targets" | grep -qx "$unwanted"; then
    echo "the robot's build has the target $unwanted"; status=1
  fi
done
for wanted in tandrik tandrik_nodelet tandrik_windows; do
  echo "$targets" | grep -qx "$wanted" || { echo "the robot's build lacks $wanted"; status=1; }
done
[ $status = 0 ] && echo "a build with nothing asked for: the node, the nodelet and the windows; no tests, benchmarks or tuner"
exit $status
