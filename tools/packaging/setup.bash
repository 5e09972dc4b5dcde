# The package built in this clone, first on ROS's paths: after
#   source build/setup.bash
# rosrun, roslaunch, pluginlib and rospy find it in build/.install (the
# Makefile's install-space), beside Debian's ROS packages under /usr.
# Sourcing it again changes nothing.
_tandrik_prefix=$(cd "$(dirname "${BASH_SOURCE[0]:-$0}")" && pwd)/.install

# Puts $2 first on the colon-separated list named $1, once; $3 stands for an
# unset list (where ROS looks by default).
_tandrik_prepend() {
  local current
  eval "current=\${$1:-$3}"
  case ":$current:" in
    *":$2:"*) ;;
    *) current="$2${current:+:$current}" ;;
  esac
  export "$1=$current"
}
_tandrik_prepend ROS_PACKAGE_PATH "$_tandrik_prefix/share" /usr/share
_tandrik_prepend CMAKE_PREFIX_PATH "$_tandrik_prefix" ""
_tandrik_prepend PYTHONPATH "$_tandrik_prefix/lib/python3/dist-packages" ""
unset -f _tandrik_prepend
unset _tandrik_prefix
