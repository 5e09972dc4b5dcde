"""What the tuner's integration tests share: the tuner started beside a
finder on the private master, a live camera, and the finder's parameters
put back after each test (imported by each file as a fixture)."""
import json
import os
import signal
import subprocess
import threading
import time
import urllib.error
import urllib.request

import pytest

from conftest import BUILD, free_port, image_message, scene, wait_until

TUNER = os.path.join(BUILD, "devel", "lib", "tandrik", "tandrik_tuner")
GREEN_SQUARE = (100, 80, 40)   # x, y, side
RED_SQUARE = (420, 300, 30)
NEITHER = ("_green_hue_min:=170", "_green_hue_max:=179", "_red_saturation_min:=255")


@pytest.fixture(autouse=True)
def finder_parameters_restored(ros_env):
    """The finder's parameters as they were before each test: its private
    parameters, live tuning and a loaded file all stay on the master, where
    the next node of that name would read them."""
    import rospy
    before = rospy.get_param("/tandrik", None)
    yield
    if rospy.has_param("/tandrik"):
        rospy.delete_param("/tandrik")
    if before is not None:
        rospy.set_param("/tandrik", before)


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
    def __init__(self, env, workdir, *args, ready="/settings"):
        self.port = free_port()
        self.url = f"http://127.0.0.1:{self.port}"
        self.save_to = os.path.join(workdir, f"saved-{self.port}.yaml")
        self.proc = subprocess.Popen([TUNER, f"_port:={self.port}", f"_save_to:={self.save_to}", *args],
                                     env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, text=True)
        if not wait_until(lambda: self.request("GET", ready)[0] == 200, 20):
            # Not left running for the tests after this one.
            self.proc.kill()
            out, _ = self.proc.communicate()
            pytest.fail("the tuner did not answer: " + out)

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
    tuner.finder = finder
    yield tuner, cam
    cam.close()
    assert tuner.stop()[0] == 0


def subscribers(topic):
    import rosgraph
    _, subs, _ = rosgraph.Master("/tandrik_test").getSystemState()
    return [node for name, nodes in subs if name == topic for node in nodes]
