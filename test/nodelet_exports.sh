#!/bin/sh
# The nodelet library shares a manager's process with other plugins: it must
# export none of the package's own symbols (all of them in namespace
# tandrik), so that a plugin with a symbol of the same name cannot take the
# place of one of its own, nor it the other's. pluginlib finds the nodelet
# through the registration that runs when the library is loaded.
library="$1"
[ -f "$library" ] || { echo "no library at $library"; exit 1; }
exported=$(nm -DC --defined-only "$library" | grep -E ' [A-Za-z] .*tandrik::')
if [ -n "$exported" ]; then
  echo "$library exports the package's own symbols:"
  echo "$exported"
  exit 1
fi
echo "$library: $(nm -DC --defined-only "$library" | wc -l) symbols exported, none of the package's own"
