#!/usr/bin/env python3
"""Makes the README's picture of the window "Image window": runs a master,
the node and the camera stand-in on a private Xvfb display, waits until the
node has shown a few frames with both markers in view, and saves the
window's contents as a PNG.

    /usr/bin/python3 tools/screenshots/screenshot.py build/devel/lib/tandrik/tandrik docs/image_window.png
"""
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, "..", "..", "scripts")
SEED = 2


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def window_geometry(display, title):
    out = subprocess.run(["xwininfo", "-display", display, "-name", title],
                         capture_output=True, text=True).stdout
    values = {k: int(v) for k, v in re.findall(r"(Absolute upper-left [XY]|Width|Height):\s+(-?\d+)", out)}
    if len(values) < 4:
        return None
    return (values["Absolute upper-left X"], values["Absolute upper-left Y"],
            values["Width"], values["Height"])


def screen(display):
    raw = subprocess.run(["xwd", "-root", "-silent", "-display", display],
                         check=True, capture_output=True).stdout
    import struct
    fields = struct.unpack(">25I", raw[:100])
    header, width, height, order, bpp, line, ncolors = (fields[0], fields[4], fields[5], fields[7],
                                                        fields[11], fields[12], fields[19])
    depth = bpp // 8
    pixels = np.frombuffer(raw, np.uint8, line * height, header + 12 * ncolors)
    pixels = pixels.reshape(height, line)[:, :width * depth].reshape(height, width, depth)
    if order != 0:
        pixels = pixels[:, :, ::-1]
    return np.ascontiguousarray(pixels[:, :, :3])   # BGR


class PrivateGraph:
    """A private Xvfb display and ROS master, and the processes started on
    them; all stopped at the end of a with block."""

    def __init__(self, screen_size="1600x1200x24"):
        self.children = []
        read_fd, write_fd = os.pipe()
        self.children.append(subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                                               screen_size, "-nolisten", "tcp"], pass_fds=(write_fd,),
                                              stderr=subprocess.DEVNULL))
        os.close(write_fd)
        self.display = ":" + os.fdopen(read_fd).readline().strip()
        port = free_port()
        self.env = dict(os.environ, DISPLAY=self.display, ROS_MASTER_URI=f"http://127.0.0.1:{port}",
                        ROS_IP="127.0.0.1", ROS_HOME=tempfile.mkdtemp(prefix="tandrik-shot-"))
        self.start(["rosmaster", "--core", "-p", str(port)])
        time.sleep(2)

    def start(self, command, **options):
        options.setdefault("stdout", subprocess.DEVNULL)
        options.setdefault("stderr", subprocess.DEVNULL)
        self.children.append(subprocess.Popen(command, env=self.env, **options))
        return self.children[-1]

    def save_window(self, title, target):
        import cv2
        geometry = window_geometry(self.display, title)
        if geometry is None:
            sys.exit(f"screenshot: the window \"{title}\" did not appear")
        x, y, w, h = geometry
        cv2.imwrite(target, screen(self.display)[y:y + h, x:x + w])
        print(f"wrote {target} ({w}x{h})")

    def __enter__(self):
        return self

    def __exit__(self, *_):
        for child in reversed(self.children):
            child.send_signal(signal.SIGINT if child is not self.children[0] else signal.SIGTERM)
            try:
                child.wait(10)
            except subprocess.TimeoutExpired:
                child.kill()


def main(node, target):
    with PrivateGraph() as graph:
        graph.start([node])
        # The stand-in stops on a frame with both markers in view, which
        # then stays on screen.
        sys.path.insert(0, SCRIPTS)
        from camera_standin import SyntheticScene
        synthetic = SyntheticScene(seed=SEED)
        last = next(k for k in range(20, 100000)
                    if all(None not in synthetic.expected_report(j) and
                           -5000.0 not in synthetic.expected_report(j) for j in range(k - 20, k + 1)))
        graph.start([sys.executable, os.path.join(SCRIPTS, "camera_standin.py"),
                     "--seed", str(SEED), "--rate", "30", "--frames", str(last + 1)]).wait(60)
        time.sleep(1.0)
        graph.save_window("Image window", target)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
