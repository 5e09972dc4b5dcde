#!/usr/bin/env python3
"""The package's dependencies, as package.xml declares them, in Debian 12's
package names: what rosdep does with its rules, for the one distribution
the package is built on, without rosdep's download of them.

    package_deps.py build     what building the package needs (no compiler)
    package_deps.py run       what the installed package runs on (its Depends)
    package_deps.py test      what the tests need beyond building and running
    package_deps.py doc       what makes the README's pictures (and runs rviz)
    package_deps.py sysroot   what a cross build's sysroot unpacks
    package_deps.py tools     the ROS tools the docs' commands use beside the
                              node (make tools): rosbag, rosservice,
                              image_view, image_publisher, rviz
    package_deps.py check     every key declared resolves, and every rule
                              below is for a key that package.xml declares

Several groups print the union, one name a line. Only the standard library:
any python3 runs it.
"""
import os
import sys
import xml.etree.ElementTree as ElementTree

PACKAGE_XML = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "package.xml")

# Each key of package.xml: the Debian packages that build with it ("build")
# and those that the installed package runs on ("run"), or, for a test key,
# the packages the tests use ("test"), or, for a doc key, those the
# README's pictures are made with ("doc").
RULES = {
    "catkin": {"build": ["catkin", "python3-catkin-pkg"]},
    "roscpp": {"build": ["libroscpp-dev"],
               "run": ["libroscpp4d", "libroscpp-serialization0d", "librostime1d",
                       "librosconsole3d", "libxmlrpcpp3d", "libconsole-bridge1.0"]},
    "xmlrpcpp": {"build": ["libxmlrpcpp-dev"], "run": ["libxmlrpcpp3d"]},
    "cv_bridge": {"build": ["libcv-bridge-dev"], "run": ["libcv-bridge2d"]},
    "std_msgs": {"build": ["libstd-msgs-dev", "ros-std-msgs"], "run": ["python3-std-msgs"]},
    "sensor_msgs": {"build": ["libsensor-msgs-dev"],
                    "run": ["python3-sensor-msgs"]},
    "image_transport": {"build": ["libimage-transport-dev"], "run": ["libimage-transport0d"]},
    "dynamic_reconfigure": {"build": ["libdynamic-reconfigure-config-init-mutex-dev",
                                      "python3-dynamic-reconfigure"],
                            "run": ["libdynamic-reconfigure-config-init-mutex0d",
                                    "python3-dynamic-reconfigure", "python3-roslib"]},
    "nodelet": {"build": ["libnodelet-dev", "libnodeletlib-dev"],
                "run": ["libnodeletlib1d", "libnodeletlib-tools"]},
    "pluginlib": {"build": ["pluginlib-dev", "libclass-loader-dev"], "run": ["libclass-loader3d"]},
    "diagnostic_updater": {"build": ["libdiagnostic-updater-dev"], "run": ["libdiagnostic-updater0d"]},
    "diagnostic_msgs": {"build": ["libdiagnostic-msgs-dev"], "run": ["python3-diagnostic-msgs"]},
    "geometry_msgs": {"build": ["libgeometry-msgs-dev", "ros-geometry-msgs"], "run": ["python3-geometry-msgs"]},
    "camera_info_manager": {"build": ["libcamera-info-manager-dev"], "run": ["libcamera-info-manager0d"]},
    "visualization_msgs": {"run": ["python3-visualization-msgs"]},
    "nav_msgs": {"build": ["libnav-msgs-dev"], "run": ["python3-nav-msgs"]},
    "image_geometry": {"build": ["libimage-geometry-dev"], "run": ["libimage-geometry1d"]},
    "tf2": {"build": ["libtf2-dev"], "run": ["libtf2-2d"]},
    "tf2_ros": {"build": ["libtf2-ros-dev"], "run": ["libtf2-ros1d", "python3-tf2-ros"]},
    "tf2_geometry_msgs": {"build": ["libtf2-geometry-msgs-dev"]},
    "libopencv-dev": {"build": ["libopencv-dev"],
                      "run": ["libopencv-core406", "libopencv-imgproc406", "libopencv-imgcodecs406",
                              "libopencv-highgui406", "libopencv-videoio406"]},
    "message_generation": {"build": ["ros-message-generation", "python3-genpy", "python3-gencpp",
                                     "python3-genmsg"]},
    "message_runtime": {"run": ["python3-genpy"]},
    "libx11-dev": {"build": ["libx11-dev"]},
    "libx11": {"run": ["libx11-6"]},
    "cpp-httplib": {"build": ["libcpp-httplib-dev", "pkg-config"], "run": ["libcpp-httplib0.11"]},
    "nlohmann-json-dev": {"build": ["nlohmann-json3-dev"]},
    "roslaunch": {"run": ["python3-roslaunch", "python3-rosmaster", "rosout"]},
    "rosbash": {"run": ["rosbash"]},
    "rostopic": {"run": ["python3-rostopic"]},
    "rospy": {"run": ["python3-rospy"]},
    "python3-numpy": {"run": ["python3-numpy"]},
    "python3-opencv": {"run": ["python3-opencv"]},
    "gtest": {"test": ["libgtest-dev"]},
    "benchmark": {"test": ["libbenchmark-dev"]},
    "clang": {"test": ["clang", "libclang-rt-14-dev"]},
    "opencv-doc": {"test": ["opencv-doc"]},
    "catkin-lint": {"test": ["catkin-lint"]},
    "rosbag": {"test": ["python3-rosbag"]},
    "rosservice": {"test": ["python3-rosservice"]},
    "rosnode": {"test": ["python3-rosnode", "python3-rosgraph"]},
    "rosparam": {"test": ["python3-rosparam"]},
    "image_publisher": {"test": ["ros-image-publisher", "libimage-publisher-dev"]},
    "image_view": {"test": ["ros-image-view", "libimage-view-dev"]},
    "opencv_apps": {"test": ["ros-opencv-apps", "libopencv-apps-dev"]},
    "python3-pytest": {"test": ["python3-pytest"]},
    "xvfb": {"test": ["xvfb"]},
    "x11-utils": {"test": ["x11-utils", "x11-apps"]},
    "chromium": {"test": ["chromium"]},
    "chromium-driver": {"test": ["chromium-driver"]},
    "python3-selenium": {"test": ["python3-selenium"]},
    "crossbuild-essential-arm64": {"test": ["crossbuild-essential-arm64"]},
    "crossbuild-essential-armhf": {"test": ["crossbuild-essential-armhf"]},
    "qemu-user": {"test": ["qemu-user"]},
    "mmdebstrap": {"test": ["mmdebstrap"]},
    "dpkg-dev": {"test": ["dpkg-dev"]},
    "rviz": {"doc": ["rviz"]},
    "graphviz": {"doc": ["graphviz"]},
}

# package.xml's tags, by the use they declare.
TAGS = {
    "build": ("buildtool_depend", "build_depend", "depend"),
    "run": ("exec_depend", "depend"),
    "test": ("test_depend",),
    "doc": ("doc_depend",),
}
# The tools the README's and docs/' commands run, by their keys in
# package.xml (each declared there for the tests or the pictures, which use
# them too): what `make tools` installs.
TOOLS = ["rosbag", "rosservice", "image_publisher", "image_view", "rviz"]
# A cross build's sysroot: the C library and the C++ one beside what builds
# the package.
SYSROOT_EXTRA = ["libstdc++-12-dev", "libc6-dev"]


def declared(path=PACKAGE_XML):
    """{use: [key, ...]} in package.xml's order."""
    root = ElementTree.parse(path).getroot()
    return {use: [e.text.strip() for e in root if e.tag in tags] for use, tags in TAGS.items()}


def packages(use, keys):
    names = []
    for key in keys:
        for name in RULES.get(key, {}).get(use, []):
            if name not in names:
                names.append(name)
    return names


def resolve(groups, path=PACKAGE_XML):
    keys = declared(path)
    names = []
    for group in groups:
        if group == "sysroot":
            wanted = packages("build", keys["build"]) + SYSROOT_EXTRA
        elif group == "tools":
            wanted = [n for key in TOOLS for use in RULES[key] for n in RULES[key][use]]
        else:
            wanted = packages(group, keys[group])
        names += [n for n in wanted if n not in names]
    return names


def problems(path=PACKAGE_XML):
    """What makes package.xml and the rules disagree, one line each."""
    keys = declared(path)
    found = []
    for use, listed in keys.items():
        for key in listed:
            if key not in RULES:
                found.append(f"{key}: declared in package.xml, with no Debian name here")
            elif use in ("test", "doc") and use not in RULES[key]:
                found.append(f"{key}: a {use} dependency without {use} packages here")
            elif use in ("build", "run") and not any(
                    u in RULES[key] for u in ("build", "run")):
                found.append(f"{key}: declared for {use}, with only test packages here")
    every = {k for listed in keys.values() for k in listed}
    found += [f"{key}: a tool the docs use, not declared in package.xml" for key in TOOLS if key not in every]
    found += [f"{key}: a rule here for a key package.xml does not declare"
              for key in RULES if key not in every]
    for key, rule in RULES.items():
        for use in rule:
            if key in every and use not in ("test", "doc") and key not in keys[use]:
                found.append(f"{key}: has {use} packages here, but package.xml does not declare it for {use}")
    return found


def main(args):
    if args == ["check"]:
        found = problems()
        for line in found:
            print(line)
        return 1 if found else 0
    if not args or any(a not in ("build", "run", "test", "doc", "sysroot", "tools") for a in args):
        print(__doc__, file=sys.stderr)
        return 2
    print("\n".join(resolve(args)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
