#!/usr/bin/env python3
"""Makes the README's picture of rviz showing the markers on the floor: runs
a master, the node placing the markers on base_footprint and tracking the
pair (pair_odom, with its covariance), the camera stand-in's floor scene,
floor_view.py and rviz with the package's display configuration on a
private Xvfb display, and saves rviz's window as a PNG.

    /usr/bin/python3 tools/screenshots/rviz_screenshot.py build docs/rviz.png
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
SCRIPTS = os.path.join(HERE, "..", "..", "scripts")

from screenshot import PrivateGraph  # noqa: E402


def main(build, target):
    devel = os.path.join(os.path.abspath(build), "devel")
    with PrivateGraph("1500x900x24") as graph:
        graph.env["PYTHONPATH"] = os.pathsep.join(
            [os.path.join(devel, "lib", "python3", "dist-packages"), graph.env.get("PYTHONPATH", "")])
        # rviz draws with Mesa's software renderer on Xvfb.
        graph.env["LIBGL_ALWAYS_SOFTWARE"] = "1"
        graph.start([os.path.join(devel, "lib", "tandrik", "tandrik"), "_floor_frame:=base_footprint",
                     "_pair_frame:=marker_pair", "_track:=true", "_show_windows:=false"])
        graph.start([sys.executable, os.path.join(SCRIPTS, "camera_standin.py"), "--floor", "--rate", "10",
                     "--speed", "0"])
        graph.start([sys.executable, os.path.join(SCRIPTS, "floor_view.py")])
        graph.start(["rviz", "-d", os.path.join(HERE, "..", "..", "config", "tandrik.rviz")])
        time.sleep(25)
        graph.save_window("tandrik.rviz - RViz", target)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
