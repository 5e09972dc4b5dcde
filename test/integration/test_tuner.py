"""The tuner beside a running finder on a private master: its JSON interface
request by request, its safety checks, and its page in a real browser."""
import json
import os
import signal
import subprocess
import threading
import time
import urllib.error
import urllib.request

import numpy as np
import pytest

from conftest import BUILD, free_port, image_message, scene, wait_until

TUNER = os.path.join(BUILD, "devel", "lib", "tandrik", "tandrik_tuner")
GREEN_SQUARE = (100, 80, 40)   # x, y, side
RED_SQUARE = (420, 300, 30)
NEITHER = ("_green_hue_min:=170", "_green_hue_max:=179", "_red_saturation_min:=255")


class LiveCamera:
    """Publishes the scene at 15 frames a second, a small dot moving across
    its top rows so that each frame differs, until closed."""

    def __init__(self):
        import rospy
        from sensor_msgs.msg import Image
        self.pub = rospy.Publisher("/gscam/image_raw", Image, queue_size=2)
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        n = 0
        while self.running:
            frame = scene(green=GREEN_SQUARE, red=RED_SQUARE)
            x = 300 + n % 200
            frame[10:14, x:x + 4] = (0, 0, 0)
            self.pub.publish(image_message(frame))
            n += 1
            time.sleep(1 / 15)

    def close(self):
        self.running = False
        self.thread.join(5)
        self.pub.unregister()


class Tuner:
    def __init__(self, env, workdir, *args):
        self.port = free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        self.save_to = os.path.join(workdir, f"saved-{self.port}.yaml")
        self.proc = subprocess.Popen([TUNER, f"_port:={self.port}", f"_save_to:={self.save_to}", *args],
                                     env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, text=True)
        assert wait_until(lambda: self.request("GET", "/settings")[0] == 200, 20), "the tuner did not answer"

    def request(self, method, path, body=None, headers=None):
        data = body.encode() if isinstance(body, str) else body
        req = urllib.request.Request(self.url + path, data=data, method=method, headers=headers or {})
        try:
            with urllib.request.urlopen(req, timeout=5) as answer:
                return answer.status, answer.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()
        except OSError:
            return None, b""

    def json(self, method, path, body=None):
        status, data = self.request(method, path, json.dumps(body) if body is not None else "")
        return status, json.loads(data)

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        out, _ = self.proc.communicate(timeout=15)
        return self.proc.returncode, out


@pytest.fixture
def graph(ros_env, workdir, start_node):
    """A camera, a finder answering on arrival, and a tuner beside them."""
    cam = LiveCamera()
    finder = start_node("_on_arrival:=true", "_show_windows:=false")
    tuner = Tuner(ros_env, workdir)
    yield tuner, cam
    cam.close()
    assert tuner.stop()[0] == 0


def subscribers(topic):
    import rosgraph
    _, subs, _ = rosgraph.Master("/tandrik_test").getSystemState()
    return [node for name, nodes in subs if name == topic for node in nodes]


def test_requests_good_and_bad_each_answered_and_the_tuner_goes_on(graph):
    tuner, _ = graph
    huge = json.dumps({"green_hue_min": 40, "pad": "x" * 20000})
    cases = [
        ("GET", "/", None, {}, 200, b"<!DOCTYPE html>"),
        ("GET", "/tuner.js", None, {}, 200, b"fetch"),
        ("GET", "/settings", None, {}, 200, b'"green_hue_min":51'),
        ("POST", "/settings", '{"green_hue_min": 40}', {}, 200, b'"green_hue_min":40'),
        ("POST", "/settings", '{"green_hue_min": 160}', {}, 400, b"green_hue_max"),
        ("POST", "/settings", '{"green_hue_min": "41"}', {}, 400, b"green_hue_min"),
        ("POST", "/settings", '{"hue": 41}', {}, 400, b"unknown setting"),
        ("POST", "/settings", '{"green_hue_min": 41', {}, 400, b"not JSON"),
        ("POST", "/settings", huge, {}, 413, b"too large"),
        ("POST", "/settings", '{"green_hue_min": 42}', {"Origin": "http://elsewhere.example"}, 403, b"another site"),
        ("POST", "/settings", '{"green_hue_min": 43}', {"Origin": tuner.url}, 200, b'"green_hue_min":43'),
        ("GET", "/settings", None, {"Host": "rebound.example:80"}, 403, b"loopback"),
        ("GET", "/no/such/path", None, {}, 404, b"no such path"),
        ("GET", "/save", None, {}, 405, b"POST"),
        ("GET", "/pixel?column=120&row=100", None, {}, 200, b'"hue":60'),
        ("GET", "/pixel?column=640&row=0", None, {}, 400, b"outside"),
        ("GET", "/pixel?column=a&row=0", None, {}, 400, b"whole number"),
        ("POST", "/pick", '{"marker": "blue", "column": 1, "row": 1}', {}, 400, b"marker"),
        ("POST", "/pick", '{"marker": "red", "column": 5, "row": 5}', {}, 400, b"no colour"),
        ("GET", "/report", None, {}, 200, b'"green"'),
        ("POST", "/save", "", {}, 200, b"saved"),
    ]
    for method, path, body, headers, status, content in cases:
        got, data = tuner.request(method, path, body, headers)
        assert (got, content in data) == (status, True), (method, path, body, got, data)
        assert tuner.request("GET", "/status")[0] == 200, "the tuner stopped answering"
    # Only the settings asked for by this page or by no page were made.
    assert tuner.json("GET", "/settings")[1]["green_hue_min"] == 43
    with open(tuner.save_to) as saved:
        assert "green_hue_min: 43" in saved.read()


def test_frames_are_received_only_while_a_page_watches(graph):
    tuner, _ = graph
    name = "/tandrik_tuner"
    assert name not in subscribers("/tandrik/annotated") + subscribers("/gscam/image_raw")
    with urllib.request.urlopen(tuner.url + "/stream/annotated", timeout=5) as stream:
        assert stream.headers["Content-Type"].startswith("multipart/x-mixed-replace")
        parts = stream.read(200000).count(b"Content-Type: image/jpeg")
        assert parts >= 1
        assert name in subscribers("/tandrik/annotated")
    # The page gone, its stream ends and the subscription with it.
    assert wait_until(lambda: name not in subscribers("/tandrik/annotated"), 10)
    assert name not in subscribers("/gscam/image_raw")


def test_listens_on_loopback_alone_by_default(graph):
    tuner, _ = graph
    listening = open("/proc/net/tcp").read().splitlines()[1:]
    local = [line.split()[1] for line in listening if line.split()[3] == "0A"]
    assert f"0100007F:{tuner.port:04X}" in local
    assert not any(addr.endswith(f":{tuner.port:04X}") and not addr.startswith("0100007F") for addr in local)


@pytest.mark.parametrize("args, named", [
    (("_stream_rate:=0",), "stream_rate"),
    (("_port:=70000",), "port"),
    (("_finder:=7bad",), "finder"),
])
def test_a_bad_parameter_stops_it_with_one_line(ros_env, args, named):
    # Named apart: private parameters stay on the master after the process.
    proc = subprocess.run([TUNER, f"__name:=tuner_{named}", *args], env=ros_env, capture_output=True,
                          text=True, timeout=20)
    assert proc.returncode == 1
    assert proc.stderr.startswith("tandrik_tuner: cannot start:") and named in proc.stderr, proc.stderr


def test_a_port_in_use_stops_it_with_one_line(ros_env):
    import socket
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        proc = subprocess.run([TUNER, "__name:=tuner_port_in_use", f"_port:={port}"], env=ros_env, capture_output=True, text=True,
                              timeout=20)
    assert proc.returncode == 1
    assert f"port {port}" in proc.stderr and "cannot start" in proc.stderr, proc.stderr
