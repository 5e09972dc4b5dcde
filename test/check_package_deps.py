#!/usr/bin/env python3
"""package.xml is the one list of the package's dependencies: every key it
declares has Debian 12's names in tools/packaging/package_deps.py and no rule there is
stale, every such name is a package Debian has, the Debian package's
Depends are the run dependencies, and every ROS package whose headers the
installed code includes is declared for building and running it. Usage:
check_package_deps.py CPACK_CONFIG"""
import glob
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "packaging"))
import package_deps  # noqa: E402


def debian_packages(names):
    """Those of `names` that Debian has for this machine: one apt-cache call,
    which gives a section "name:" with a candidate for each it knows."""
    policy = subprocess.run(["apt-cache", "policy", *names], capture_output=True, text=True).stdout
    known, current = set(), None
    for line in policy.splitlines():
        if line and not line.startswith(" "):
            current = line.rstrip(":").split(":")[0]
        elif line.strip().startswith("Candidate:") and "(none)" not in line and current:
            known.add(current)
    return known


REPO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
INCLUDE = re.compile(r"^\s*#\s*include\s*[<\"]([A-Za-z0-9_]+)/", re.MULTILINE)


def included_ros_packages(root=REPO, ros_share="/usr/share"):
    """{ROS package: [file, ...]} for each installed ROS package (one with a
    package.xml in `ros_share`) whose headers the node, the nodelets and
    the tuner include."""
    users = {}
    for pattern in ("src/**/*.[ch]*", "tools/**/*.[ch]*"):
        for path in sorted(glob.glob(os.path.join(root, pattern), recursive=True)):
            with open(path, encoding="utf-8", errors="replace") as f:
                for name in INCLUDE.findall(f.read()):
                    if name != "tandrik" and os.path.exists(os.path.join(ros_share, name, "package.xml")):
                        users.setdefault(name, []).append(os.path.relpath(path, root))
    return users


def undeclared_includes(path=package_deps.PACKAGE_XML):
    """The ROS packages whose headers the code includes but that package.xml
    does not declare both for building and for running, one line each."""
    keys = package_deps.declared(path)
    return [f"{name}: included by {', '.join(sorted(set(files)))}, but not declared in package.xml "
            "for build and run (<depend>)"
            for name, files in sorted(included_ros_packages().items())
            if name not in keys["build"] or name not in keys["run"]]


def main(cpack_config):
    failures = list(package_deps.problems()) + undeclared_includes()
    names = package_deps.resolve(["build", "run", "test", "doc", "sysroot"])
    known = debian_packages(names)
    unknown = [n for n in names if n not in known]
    failures += [f"{n}: not a package of this machine's Debian" for n in unknown]
    with open(cpack_config) as f:
        depends = re.search(r'set\(CPACK_DEBIAN_PACKAGE_DEPENDS "([^"]*)"\)', f.read()).group(1)
    declared = ["libc6", "libstdc++6", "libgcc-s1"] + package_deps.resolve(["run"])
    if depends.split(", ") != declared:
        failures.append(f"the Debian package's Depends ({depends}) are not package.xml's run dependencies")
    for line in failures:
        print(line)
    print(f"{len(names)} Debian packages from package.xml: "
          + ("all agree" if not failures else f"{len(failures)} problems"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
