"""The tuner beside a running finder on a private master: its JSON interface
request by request, its safety checks, and its page in a real browser.
Its faults and robustness are in test_tuner_faults.py, Save in
test_tuner_save.py."""
import json
import math
import os
import subprocess
import threading
import time
import urllib.request

import pytest

from conftest import image_message, wait_until
# The fixtures by name, as pytest finds them in the module; Tuner is also
# imported from here by other files.
from tuner_helpers import (GREEN_SQUARE, NEITHER, RED_SQUARE, TUNER, LiveCamera, Tuner,  # noqa: F401
                           finder_parameters_restored, graph, subscribers)


def test_requests_good_and_bad_each_answered_and_the_tuner_goes_on(graph):
    tuner, _ = graph
    json_body = {"Content-Type": "application/json"}
    text_body = {"Content-Type": "text/plain"}
    # Over the 64 KiB limit, and under it though over the 8 KiB that
    # cpp-httplib allows a form body of its own. (A chunked body over the
    # limit is refused with the connection closed before its end, which
    # urllib does not wait to read: see the test with 300 MB.)
    huge = json.dumps({"green_hue_min": 40, "pad": "x" * 70000})
    large = json.dumps({"green_hue_min": 40, "pad": "x" * 20000})

    def rebound(name):
        """A page served under `name`, which DNS points at 127.0.0.1."""
        host = f"{name}:{tuner.port}"
        return {"Host": host, "Origin": f"http://{host}", **json_body}

    cases = [
        ("GET", "/", None, {}, 200, b"<!DOCTYPE html>"),
        ("GET", "/tuner.js", None, {}, 200, b"fetch"),
        ("GET", "/settings", None, {}, 200, b'"green_hue_min":51'),
        ("POST", "/settings", '{"green_hue_min": 40}', json_body, 200, b'"green_hue_min":40'),
        ("POST", "/settings", '{"green_hue_min": 160}', {}, 400, b"green_hue_max"),
        ("POST", "/settings", '{"green_hue_min": "41"}', {}, 400, b"green_hue_min"),
        ("POST", "/settings", '{"hue": 41}', {}, 400, b"unknown setting"),
        ("POST", "/settings", '{"green_hue_min": 41', {}, 400, b"not JSON"),
        ("POST", "/settings", huge, {}, 413, b"too large"),
        ("POST", "/settings", huge, json_body, 413, b"too large"),
        ("POST", "/settings", huge, text_body, 413, b"too large"),
        ("POST", "/pick", huge, json_body, 413, b"too large"),
        ("POST", "/no/such/path", huge, json_body, 413, b"too large"),
        ("POST", "/settings", large, json_body, 400, b"unknown setting"),
        ("POST", "/settings", [b'{"green_hue_min":', b' 41}'], json_body, 200, b'"green_hue_min":41'),
        ("POST", "/settings", '{"green_hue_min": 42}', {"Origin": "http://elsewhere.example"}, 403, b"another site"),
        ("POST", "/settings", '{"green_hue_min": 42}', {"Origin": f"http://127.evil.example:{tuner.port}", **json_body},
         403, b"another site"),
        ("POST", "/settings", '{"green_hue_min": 43}', {"Origin": tuner.url}, 200, b'"green_hue_min":43'),
        ("DELETE", "/floor/spots/0", None, {"Origin": "http://elsewhere.example"}, 403, b"another site"),
        ("DELETE", "/floor/spots/0", None, {"Origin": f"http://127.evil.example:{tuner.port}"}, 403, b"another site"),
        ("DELETE", "/floor/spots/0", None, {"Origin": tuner.url}, 404, b"no spot"),
        ("GET", "/settings", None, {"Host": "rebound.example:80"}, 403, b"loopback"),
        ("POST", "/settings", '{"green_hue_min": 44}', rebound("127.evil.example"), 403, b"loopback"),
        ("POST", "/settings", '{"green_hue_min": 44}', rebound("127.0.0.1.nip.io"), 403, b"loopback"),
        ("POST", "/settings", '{"green_hue_min": 44}', rebound("localhost.evil.example"), 403, b"loopback"),
        ("GET", "/settings", None, {"Host": f"0x7f.1:{tuner.port}"}, 403, b"loopback"),
        ("GET", "/settings", None, {"Host": f"127.1:{tuner.port}"}, 403, b"loopback"),
        ("GET", "/settings", None, {"Host": f"localhost:{tuner.port}"}, 200, b'"green_hue_min":43'),
        ("GET", "/settings", None, {"Host": f"[::1]:{tuner.port}"}, 200, b'"green_hue_min":43'),
        ("GET", "/settings", None, {"Host": f"127.3.2.1:{tuner.port}"}, 200, b'"green_hue_min":43'),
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


def test_changes_asked_at_once_and_made_elsewhere_leave_the_finders_values_shown(graph):
    """Pages asking from several threads while dynparam changes the finder:
    each change answered, and the tuner then shows what the finder holds."""
    from concurrent.futures import ThreadPoolExecutor
    from dynamic_reconfigure.client import Client
    tuner, _ = graph
    elsewhere = Client("/tandrik", timeout=10)

    def ask(n):
        return tuner.json("POST", "/settings", {"green_hue_min": 30 + n % 20})[0]

    with ThreadPoolExecutor(4) as pool:
        asked = pool.map(ask, range(40))
        for area_max in (15000.0, 16000.0, 17000.0):
            elsewhere.update_configuration({"area_max": area_max})
        assert set(asked) == {200}
    held = elsewhere.update_configuration({"red_saturation_min": 160})

    def shown():
        return {key: tuner.json("GET", "/settings")[1][key] for key in
                ("green_hue_min", "area_max", "red_saturation_min")}
    expected = {"green_hue_min": held["green_hue_min"], "area_max": 17000.0, "red_saturation_min": 160}
    assert wait_until(lambda: shown() == expected, 10), (shown(), expected)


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


FRAME_DIGEST = """
const img = document.getElementById('frame');
if (!img.naturalWidth) return null;
const canvas = document.createElement('canvas');
canvas.width = img.naturalWidth; canvas.height = img.naturalHeight;
const g = canvas.getContext('2d');
g.drawImage(img, 0, 0);
const d = g.getImageData(0, 0, canvas.width, canvas.height).data;
let digest = 0, lit = 0;
for (let k = 0; k < d.length; k += 4) { digest = (digest * 31 + d[k] + d[k + 1]) % 1000000007; lit += d[k + 1] > 20; }
return [digest, lit];
"""

CLICK = """
const img = document.getElementById('frame');
const box = img.getBoundingClientRect();
img.dispatchEvent(new MouseEvent('click', {bubbles: true,
  clientX: box.left + (arguments[0] + 0.5) * box.width / img.naturalWidth,
  clientY: box.top + (arguments[1] + 0.5) * box.height / img.naturalHeight}));
"""

SET_CONTROL = """
const input = document.querySelector('input[name=' + arguments[0] + ']');
input.value = arguments[1];
input.dispatchEvent(new Event('change', {bubbles: true}));
"""


def centre(square):
    x, y, side = square
    return x + (side - 1) // 2, y + (side - 1) // 2


@pytest.fixture
def browser():
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    options = Options()
    # Without the background services, which would knock at a closed network.
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1400,1000",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--no-first-run", "--disable-quic"):
        options.add_argument(argument)
    options.binary_location = "/usr/bin/chromium"
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    yield driver
    driver.quit()


def test_the_page_tunes_a_finder_that_finds_nothing_and_keeps_the_result(ros_env, workdir, start_node, browser):
    import queue
    import rospy
    from dynamic_reconfigure.client import Client
    from tandrik.msg import MarkerPair
    reports = queue.Queue()
    sub = rospy.Subscriber("/markers", MarkerPair, reports.put)
    cam = LiveCamera()
    finder = start_node("_on_arrival:=true", "_show_windows:=false", *NEITHER)
    tuner = Tuner(ros_env, workdir)

    def newest(timeout=5):
        deadline = time.monotonic() + timeout
        report = reports.get(timeout=timeout)
        while not reports.empty() and time.monotonic() < deadline:
            report = reports.get_nowait()
        return report

    def settles(check, timeout=10):
        return wait_until(lambda: check(newest()), timeout, 0.1)

    def text(element_id):
        return browser.find_element("id", element_id).text

    try:
        browser.get(tuner.url)
        # Live frames: shown, not blank, and changing.
        assert wait_until(lambda: browser.execute_script(FRAME_DIGEST) is not None, 15)
        first = browser.execute_script(FRAME_DIGEST)
        assert first[1] > 0
        assert wait_until(lambda: browser.execute_script(FRAME_DIGEST)[0] != first[0], 10)
        assert settles(lambda r: not r.green.found and not r.red.found)

        # A click reads the camera's pixel; a button takes it as a marker.
        for square, button, hue in ((GREEN_SQUARE, "pick-green", "hue 60"), (RED_SQUARE, "pick-red", "hue 0")):
            browser.execute_script(CLICK, *centre(square))
            assert wait_until(lambda: hue in text("pixel-text"), 10), text("pixel-text")
            browser.find_element("id", button).click()
            assert wait_until(lambda: "is now the blob" in text("message"), 15), text("message")
        assert settles(lambda r: r.green.found and r.red.found
                       and (r.green.column, r.green.row) == centre(GREEN_SQUARE)
                       and (r.red.column, r.red.row) == centre(RED_SQUARE))

        # A control changes what dynparam shows and what the finder reports.
        tuning = Client("/tandrik", timeout=10)
        browser.execute_script(SET_CONTROL, "area_min", "1000")
        assert wait_until(lambda: tuning.get_configuration(timeout=5)["area_min"] == 1000.0, 10)
        assert settles(lambda r: r.green.found and not r.red.found)
        browser.execute_script(SET_CONTROL, "area_min", "50")
        assert settles(lambda r: r.green.found and r.red.found)

        # A refused ordering is shown with its reason, and nothing changes.
        before = tuning.get_configuration(timeout=5)
        browser.execute_script(SET_CONTROL, "green_hue_min", "179")
        assert wait_until(lambda: "Refused" in text("settings-error"), 10)
        assert "green_hue_max" in text("settings-error")
        assert tuning.get_configuration(timeout=5)["green_hue_min"] == before["green_hue_min"]
        assert wait_until(lambda: browser.execute_script(
            "return document.querySelector('input[name=green_hue_min]').value") == str(before["green_hue_min"]), 5)
        tuned = newest()

        # Saved, then the finder restarted with the saved file: the same reports.
        browser.find_element("id", "save").click()
        assert wait_until(lambda: "Saved to" in text("saved"), 10)
        assert finder.stop() == 0
        assert wait_until(lambda: "waiting" in text("finder-state"), 15), text("finder-state")
        subprocess.run(["rosparam", "delete", "/tandrik"], env=ros_env, capture_output=True)
        subprocess.run(["rosparam", "load", tuner.save_to, "/tandrik"], env=ros_env, check=True)
        start_node("_on_arrival:=true")
        assert wait_until(lambda: "waiting" not in text("finder-state"), 20), text("finder-state")
        assert settles(lambda r: (r.green, r.red) == (tuned.green, tuned.red), 20)
    finally:
        sub.unregister()
        cam.close()
        assert tuner.stop()[0] == 0


def in_own_network():
    """A command prefix that runs a command in a network namespace of its
    own, when this machine lets a test make one; else none."""
    probe = subprocess.run(["unshare", "-rn", "true"], capture_output=True)
    return ["unshare", "-rn"] if probe.returncode == 0 else []


def test_beyond_loopback_every_request_needs_the_token(workdir):
    """Listening on 0.0.0.0 (in a network namespace the test makes, where
    possible), asked through 127.0.0.1: what needs the token is where the
    tuner listens, not who asks."""
    folder = os.path.join(workdir, "token_check")
    os.makedirs(folder, exist_ok=True)
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tuner_token_check.py")
    env = dict(os.environ)
    env.pop("ROS_MASTER_URI", None)
    proc = subprocess.run([*in_own_network(), "/usr/bin/python3", script, TUNER, folder], env=env,
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    seen = json.loads(proc.stdout.strip().splitlines()[-1])
    assert "?token=" in seen["start_line"]
    for case, status in (("no token", 401), ("wrong token in the query", 401), ("wrong token in the cookie", 401),
                         ("right token in the query", 200), ("right token in the cookie", 200)):
        assert seen[case] == status, (case, seen)
    cookie = seen["cookie set"]
    assert cookie.startswith("tandrik_token=") and "HttpOnly" in cookie and "SameSite=Strict" in cookie, cookie
    assert not seen["token on rosout"]
    assert seen["token file mode"] == "0o600"
    assert seen["token file holds the token"] and seen["token kept across starts"]


class FloorCamera:
    """The camera stand-in's floor scene without lens distortion, 640x480,
    with the green marker where `place` says (or none), at 15 frames a
    second until closed. Each frame is stamped with its time, so that a new
    scene is known to have reached the finder when a report of a frame
    stamped from it on comes back."""

    def __init__(self):
        import rospy
        import camera_standin
        from sensor_msgs.msg import Image
        from tandrik.msg import MarkerPair
        self.floor = camera_standin.FloorScene(640, 480, distortion=False)
        self.lock = threading.Lock()
        self.discs = []
        self.scene_from = None     # the stamp of the first frame of the newest scene
        self.answered = None       # the newest stamp the finder reported on
        self.reports = rospy.Subscriber("/markers", MarkerPair, self.on_report)
        self.pub = rospy.Publisher("/gscam/image_raw", Image, queue_size=2)
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def on_report(self, report):
        with self.lock:
            if self.answered is None or report.header.stamp > self.answered:
                self.answered = report.header.stamp

    def scene_answered(self):
        with self.lock:
            return None not in (self.scene_from, self.answered) and self.answered >= self.scene_from

    def show(self, green=None, red=None):
        """The scene from the next frame on, once the finder has answered it."""
        discs = [(place, 0.05, bgr) for place, bgr in ((green, (40, 200, 40)), (red, (40, 40, 220)))
                 if place is not None]
        with self.lock:
            self.discs = discs
            self.scene_from = None
        assert wait_until(self.scene_answered, 15), "the finder did not answer the new scene"

    def run(self):
        import rospy
        while self.running:
            with self.lock:
                discs = self.discs
                stamp = rospy.Time.now()
                if self.scene_from is None:
                    self.scene_from = stamp
            msg = image_message(self.floor.draw(discs))
            msg.header.frame_id = self.floor.OPTICAL_FRAME
            msg.header.stamp = stamp
            self.pub.publish(msg)
            time.sleep(1 / 15)

    def close(self):
        self.running = False
        self.thread.join(5)
        self.pub.unregister()
        self.reports.unregister()


def test_the_floor_measured_with_a_marker_places_the_markers_in_metres(ros_env, workdir, start_node):
    """Four spots measured through the tuner (one on a line with two others
    refused), the homography used by the running finder at once: both
    markers then within 2 cm of where they stand, up to 2 m away."""
    import rospy
    from tandrik.msg import FloorMarkerPair
    camera = FloorCamera()
    start_node("__name:=tandrik", "_on_arrival:=true", "_show_windows:=false")
    tuner = Tuner(ros_env, workdir)
    reports = []
    sub = rospy.Subscriber("/floor_markers", FloorMarkerPair, reports.append)
    try:
        assert tuner.json("POST", "/floor/use")[0] == 409      # no spots yet
        camera.show()
        status, answer = tuner.json("POST", "/floor/spots", {"marker": "green", "x": 1.0, "y": 0.0})
        assert status == 409 and "not found" in answer["error"]
        for place in ((0.8, 0.3), (0.8, -0.3), (1.8, 0.5), (1.7, -0.6)):
            camera.show(green=place)
            status, answer = tuner.json("POST", "/floor/spots", {"marker": "green", "x": place[0], "y": place[1]})
            assert status == 200, answer
        camera.show(green=(1.25, -0.15))   # midway from (0.8, 0.3) to (1.7, -0.6)
        status, answer = tuner.json("POST", "/floor/spots", {"marker": "green", "x": 1.25, "y": -0.15})
        assert status == 422 and "on a line" in answer["error"], answer
        fit = tuner.json("GET", "/floor/spots")[1]["fit"]
        assert fit["found"] and len(fit["errors_cm"]) == 4 and fit["largest_cm"] == max(fit["errors_cm"])

        status, used = tuner.json("POST", "/floor/use", {"floor_frame": "base_footprint"})
        assert status == 200, used
        green, red = (1.95, 0.4), (1.2, -0.35)
        camera.show(green=green, red=red)
        del reports[:]
        assert wait_until(lambda: len(reports) >= 3, 10)
        pair = reports[-1]
        assert pair.header.frame_id == "base_footprint" and pair.pose_found
        for marker, truth in ((pair.green, green), (pair.red, red)):
            error = math.hypot(marker.point.x - truth[0], marker.point.y - truth[1])
            assert error < 0.02, (truth, marker.point, error)

        # The finder's own floor checked against a spot's tape measure; the
        # tuner takes floor reports only while asked for them.
        assert wait_until(lambda: tuner.json("GET", "/floor")[1]["on"], 10)
        assert any("tandrik_tuner" in node for node in subscribers("/floor_markers"))
        camera.show(green=(1.5, 0.6))
        status, answer = tuner.json("POST", "/floor/spots", {"marker": "green", "x": 1.5, "y": 0.6})
        assert status == 200 and answer["spots"][-1]["finder_error_cm"] < 2, answer
        assert wait_until(lambda: not any("tandrik_tuner" in n for n in subscribers("/floor_markers")), 15)
        camera.show(green=green, red=red)

        # Saved, and read by a finder started afresh from the file: the same places.
        assert tuner.request("POST", "/save", "")[0] == 200
        import rosparam
        for params, namespace in rosparam.load_file(tuner.save_to, default_namespace="/again/tandrik"):
            rosparam.upload_params(namespace, params)
        again = []
        again_sub = rospy.Subscriber("/again/floor_markers", FloorMarkerPair, again.append)
        start_node("__ns:=/again", "gscam/image_raw:=/gscam/image_raw", "_on_arrival:=true")
        assert wait_until(lambda: len(again) >= 3, 30)
        again_sub.unregister()
        assert again[-1].header.frame_id == "base_footprint"
        assert math.hypot(again[-1].green.point.x - pair.green.point.x,
                          again[-1].green.point.y - pair.green.point.y) < 1e-3

        for _ in range(2):
            assert tuner.json("DELETE", "/floor/spots/3")[0] == 200
        assert tuner.json("DELETE", "/floor/spots/9")[0] == 404
        assert not tuner.json("GET", "/floor/spots")[1]["fit"]["found"]
    finally:
        sub.unregister()
        camera.close()
        assert tuner.stop()[0] == 0


def test_the_page_measures_the_floor_and_shows_it_from_above(ros_env, workdir, start_node, browser):
    """On the page: four spots entered (one on a line with two others
    refused), Use, and the plan's text then gives both markers where the
    finder's reports place them; a pixel read with the keyboard alone."""
    import rospy
    from selenium.webdriver.common.keys import Keys
    from tandrik.msg import FloorMarkerPair
    camera = FloorCamera()
    start_node("__name:=tandrik", "_on_arrival:=true", "_show_windows:=false")
    tuner = Tuner(ros_env, workdir)
    reports = []
    sub = rospy.Subscriber("/floor_markers", FloorMarkerPair, reports.append)

    def text(element_id):
        return browser.find_element("id", element_id).text

    def add_spot(place):
        camera.show(green=place)
        for field, value in (("spot-x", place[0]), ("spot-y", place[1])):
            browser.find_element("id", field).clear()
            browser.find_element("id", field).send_keys(str(value))
        browser.find_element("id", "add-spot").click()
        assert wait_until(lambda: "Measuring" not in text("floor-message"), 15)
        return text("floor-message")

    try:
        browser.get(tuner.url)
        assert wait_until(lambda: browser.execute_script(FRAME_DIGEST) is not None, 15)
        assert wait_until(lambda: "floor_frame" in text("floor-off"), 10)

        frame = browser.find_element("id", "frame")
        frame.send_keys(Keys.ARROW_RIGHT, Keys.ARROW_RIGHT, Keys.SHIFT + Keys.ARROW_DOWN, Keys.ENTER)
        assert wait_until(lambda: "column 322, row 250: hue" in text("pixel-text"), 10), text("pixel-text")

        for place in ((0.8, 0.3), (0.8, -0.3), (1.8, 0.5), (1.7, -0.6)):
            assert add_spot(place).startswith("Spot added"), text("floor-message")
        assert "on a line" in add_spot((1.25, -0.15))
        assert "within" in text("fit-text")
        browser.find_element("id", "floor-frame").send_keys("base_footprint")
        browser.find_element("id", "use-floor").click()
        assert wait_until(lambda: "places the markers" in text("floor-message"), 10), text("floor-message")

        camera.show(green=(1.95, 0.4), red=(1.2, -0.35))
        assert wait_until(lambda: "heading" in text("floor-text"), 10), text("floor-text")
        pair = reports[-1]
        shown = text("floor-text")
        for name, marker in (("green", pair.green), ("red", pair.red)):
            assert f"{name} ({marker.point.x:.2f}, {marker.point.y:.2f}) m" in shown, (shown, marker)
        assert abs(pair.green.point.x - 1.95) < 0.02 and abs(pair.red.point.y + 0.35) < 0.02
    finally:
        sub.unregister()
        camera.close()
        assert tuner.stop()[0] == 0
