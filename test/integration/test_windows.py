"""Windows that cannot take the node down: the display or the window helper
going away while frames flow, and nothing left behind however the node ends."""
import os
import signal
import subprocess

import pytest

from conftest import expected_report, scene, start_xvfb, wait_until
from test_node import window_names

MARKERS = dict(green=(100, 200, 40), red=(400, 100, 30))


def windows_open(display):
    tree = window_names(display)
    return '"Image window"' in tree and '"ColorFilter"' in tree


def helpers_of(node):
    found = subprocess.run(["pgrep", "-P", str(node.proc.pid)], capture_output=True, text=True)
    return [int(pid) for pid in found.stdout.split()]


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def answered(cam, frames=10):
    for _ in range(frames):
        cam.send(scene(**MARKERS))
        assert list(cam.next_report().data) == expected_report(**MARKERS)


def showing(start_node, camera, display, **kw):
    """A node whose windows are open on `display`, and its camera."""
    node = start_node(display=display, **kw)
    cam = camera()
    cam.wait_connected()

    def shown():
        answered(cam, 1)
        return windows_open(display)
    assert wait_until(shown, 30, 0.2), node.output()
    return node, cam


def closed_warnings(node):
    return [line for line in node.lines() if "Windows closed" in line]


@pytest.mark.parametrize("lost", ["display", "helper"])
def test_the_node_answers_every_frame_after_its_windows_go(start_node, camera, xdisplay, lost):
    own_display = None
    if lost == "display":
        own_display, display = start_xvfb()
    else:
        display = xdisplay
    node, cam = showing(start_node, camera, display)
    [helper] = helpers_of(node)
    if lost == "display":
        own_display.kill()
        own_display.wait(10)
    else:
        os.kill(helper, signal.SIGKILL)
    answered(cam, 15)
    assert wait_until(lambda: not alive(helper), 10)

    # The node learns of the end from waitpid at a frame. A helper whose
    # first thread is already a zombie may still be ending its others
    # (Qt's, after its X connection broke), and is not waited for until then.
    def warned():
        answered(cam, 1)
        return closed_warnings(node)
    assert wait_until(warned, 10, 0.1), node.output()
    answered(cam, 5)
    assert node.proc.poll() is None
    assert len(closed_warnings(node)) == 1, node.output()
    assert node.stop(signal.SIGINT) == 0, node.output()


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGKILL], ids=["SIGTERM", "SIGKILL"])
def test_nothing_outlives_the_node(start_node, camera, xdisplay, sig):
    node, cam = showing(start_node, camera, xdisplay, expected_status=-sig)
    helpers = helpers_of(node)
    assert helpers
    node.proc.send_signal(sig)
    assert node.stop(sig) == -sig
    assert wait_until(lambda: not any(alive(pid) for pid in helpers), 10)
    assert wait_until(lambda: not windows_open(xdisplay), 10)
