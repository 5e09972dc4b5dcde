"""The tuner beside a finder of named colour classes: the classes listed and
changed, a class set by a click on its blob, every blob marked with its
class's name, and Save's classes read back. Where the node does not offer
its colour classes (~set_colours, the latched ~colour_classes, `blobs`),
a stand-in beside it does, listing blobs as OpenCV's outer contours give
them."""
import os
import queue
import signal
import threading
import time

import numpy as np
import pytest

from conftest import GREY, image_message, wait_until
# The fixtures by name, as pytest finds them in the module.
from test_tuner import CLICK, browser  # noqa: F401
from tuner_helpers import Tuner, finder_parameters_restored, subscribers  # noqa: F401

# Squares (x, y, side) of one colour each (BGR) on grey. Red's hue is 178,
# just below the wrap through 0; yellow's is 30.
SQUARES = {
    "blue": ((60, 60, 40), (200, 60, 40)),
    "blue_small": ((100, 350, 20), (200, 60, 40)),
    "yellow": ((300, 80, 36), (40, 200, 200)),
    "red": ((480, 300, 30), (40, 30, 200)),
}
# The classes the finder starts with: yellow's hue band misses yellow.
CLASSES = [
    {"name": "blue", "hue": [100, 130], "saturation": [100, 255], "value": [60, 255]},
    {"name": "red", "hue": [170, 10], "saturation": [100, 255], "value": [60, 255]},
    {"name": "yellow", "hue": [60, 80], "saturation": [100, 255], "value": [60, 255]},
]


def square_box(name):
    """A square's bounding box as the outer contour of its pixels gives it."""
    (x, y, side), _ = SQUARES[name]
    return [x, y, side, side]


def colour_scene():
    frame = np.empty((480, 640, 3), np.uint8)
    frame[:] = GREY
    for (x, y, side), bgr in SQUARES.values():
        frame[y:y + side, x:x + side] = bgr
    return frame


class ColourCamera:
    """The colour scene on the camera's topic, 15 frames a second."""

    def __init__(self):
        import rospy
        from sensor_msgs.msg import Image
        self.pub = rospy.Publisher("/gscam/image_raw", Image, queue_size=2)
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        import rospy
        frame = colour_scene()
        while self.running:
            msg = image_message(frame)
            msg.header.stamp = rospy.Time.now()
            self.pub.publish(msg)
            time.sleep(1 / 15)

    def close(self):
        self.running = False
        self.thread.join(5)
        self.pub.unregister()


def as_message(classes):
    from tandrik.msg import ColourClass
    return [ColourClass(name=c["name"], hue=c["hue"], saturation=c.get("saturation", []),
                        value=c.get("value", [])) for c in classes]


def as_dicts(message_classes):
    return [{"name": c.name, "hue": list(c.hue), "saturation": list(c.saturation) or [0, 255],
             "value": list(c.value) or [0, 255]} for c in message_classes]


class StandInColours:
    """The finder's colour classes where the node has none yet: ~set_colours
    checked as the finder checks ~colours, the latched ~colour_classes, and
    `blobs` of each camera frame while it has a listener, as OpenCV's outer
    contours of each class's plane give them."""

    def __init__(self, classes):
        import rospy
        from sensor_msgs.msg import Image
        from tandrik.msg import BlobArray, ColourClassArray
        from tandrik.srv import SetColours
        self.lock = threading.Lock()
        self.classes = as_message(classes)
        self.requests = queue.Queue()
        self.announce = rospy.Publisher("/tandrik/colour_classes", ColourClassArray, queue_size=1, latch=True)
        self.announce.publish(ColourClassArray(colours=self.classes))
        self.blobs = rospy.Publisher("/blobs", BlobArray, queue_size=2)
        self.frames = rospy.Subscriber("/gscam/image_raw", Image, self.on_frame, queue_size=1)
        self.service = rospy.Service("/tandrik/set_colours", SetColours, self.on_set)

    @staticmethod
    def fault(classes):
        if len(classes) > 16:
            return f"colours: {len(classes)} classes, at most 16"
        names = set()
        for c in classes:
            if not c.name:
                return "a colour class has no name"
            for field, top, wraps in (("hue", 179, True), ("saturation", 255, False), ("value", 255, False)):
                values = list(getattr(c, field)) or ([0, 255] if field != "hue" else [])
                if len(values) != 2:
                    return f"colour {c.name}: {field} must be two whole numbers"
                low, high = values
                if not (0 <= low <= top and 0 <= high <= top):
                    return f"colour {c.name}: {field} [{low}, {high}] lies outside 0..{top}"
                if not wraps and low > high:
                    return f"colour {c.name}: {field} MIN {low} is above MAX {high}"
            if c.name in names:
                return f"colour {c.name}: name given twice"
            names.add(c.name)
        return ""

    def on_set(self, request):
        from tandrik.msg import ColourClassArray
        from tandrik.srv import SetColoursResponse
        self.requests.put(request.colours)
        why = self.fault(request.colours)
        if why:
            return SetColoursResponse(success=False, message=why)
        with self.lock:
            self.classes = list(request.colours)
        self.announce.publish(ColourClassArray(colours=self.classes))
        return SetColoursResponse(success=True, message="")

    def on_frame(self, image):
        import cv2
        from tandrik.msg import Blob, BlobArray
        if self.blobs.get_num_connections() == 0:
            return
        bgr = np.frombuffer(image.data, np.uint8).reshape(image.height, image.width, 3)
        h, s, v = cv2.split(cv2.cvtColor(bgr, cv2.COLOR_BGR2HSV))
        with self.lock:
            classes = list(self.classes)
        found = BlobArray(header=image.header)
        for c in classes:
            (h0, h1), (s0, s1), (v0, v1) = c.hue, list(c.saturation) or [0, 255], list(c.value) or [0, 255]
            hue_in = (h >= h0) & (h <= h1) if h0 <= h1 else (h >= h0) | (h <= h1)
            plane = (hue_in & (s >= s0) & (s <= s1) & (v >= v0) & (v <= v1)).astype(np.uint8)
            contours, _ = cv2.findContours(plane, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_SIMPLE)
            listed = []
            for contour in contours:
                area = cv2.contourArea(contour)
                if 50 < area < 20000:
                    m = cv2.moments(contour)
                    x, y, w, hh = cv2.boundingRect(contour)
                    listed.append(Blob(colour=c.name, column=m["m10"] / m["m00"], row=m["m01"] / m["m00"],
                                       area=area, x=x, y=y, width=w, height=hh))
            found.blobs += sorted(listed, key=lambda b: -b.area)[:32]
        self.blobs.publish(found)

    def close(self):
        self.service.shutdown()
        self.frames.unregister()
        self.blobs.unregister()
        self.announce.unregister()


def node_offers_colours(finder="/tandrik"):
    import rosgraph
    try:
        rosgraph.Master("/tandrik_test").lookupService(finder + "/set_colours")
        return True
    except rosgraph.MasterError:
        return False


def answered_a_frame(namespace=""):
    """Once the node in `namespace` has answered a frame, its topics and
    services are all there."""
    import rospy
    from tandrik.msg import MarkerPair
    reports = queue.Queue()
    sub = rospy.Subscriber(namespace + "/markers", MarkerPair, reports.put)
    try:
        reports.get(timeout=30)
    finally:
        sub.unregister()


def start_colour_finder(start_node):
    """The node answering on arrival, and the stand-in with CLASSES beside
    it when the node has no colour classes of its own (None when it has)."""
    node = start_node("_on_arrival:=true", "_show_windows:=false")
    answered_a_frame()
    return node, (None if node_offers_colours() else StandInColours(CLASSES))


class Announced:
    """Every list of classes the finder announces on ~colour_classes."""

    def __init__(self, finder="/tandrik"):
        import rospy
        from tandrik.msg import ColourClassArray
        self.lists = queue.Queue()
        self.sub = rospy.Subscriber(finder + "/colour_classes", ColourClassArray,
                                    lambda m: self.lists.put(as_dicts(m.colours)))

    def next_where(self, check, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                classes = self.lists.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                break
            if check(classes):
                return classes
        pytest.fail("the finder announced no such classes")

    def close(self):
        self.sub.unregister()


@pytest.fixture
def colour_finder(ros_env, start_node):
    """The colour camera and a finder of CLASSES (the node, or the node and
    the stand-in): the node."""
    import rospy
    rospy.set_param("/tandrik/colours", CLASSES)
    cam = ColourCamera()
    node, stand_in = start_colour_finder(start_node)
    yield node
    if stand_in:
        stand_in.close()
    cam.close()


@pytest.fixture
def colour_graph(ros_env, workdir, colour_finder):
    """The colour camera, a finder of CLASSES, a tuner, and a listener of
    what the finder announces."""
    announced = Announced()
    tuner = Tuner(ros_env, workdir)
    assert wait_until(lambda: tuner.json("GET", "/colours")[1]["announced"], 10), "the tuner heard no classes"
    yield tuner, announced
    announced.close()
    assert tuner.stop()[0] == 0


def yellow_found(classes):
    """The yellow square's colour (hue 30, saturation 204, value 200) lies in
    the announced yellow class, and blue and red are as they were."""
    yellow = next(c for c in classes if c["name"] == "yellow")
    (h0, h1), (s0, s1), (v0, v1) = yellow["hue"], yellow["saturation"], yellow["value"]
    hue_in = h0 <= 30 <= h1 if h0 <= h1 else (30 >= h0 or 30 <= h1)
    return hue_in and s0 <= 204 <= s1 and v0 <= 200 <= v1 and \
        [c for c in classes if c["name"] != "yellow"] == [c for c in CLASSES if c["name"] != "yellow"]


def test_the_interface_lists_changes_and_picks_the_classes_and_refuses_what_it_cannot_take(colour_graph):
    tuner, announced = colour_graph
    assert tuner.json("GET", "/colours")[1] == {"announced": True, "colours": CLASSES}
    status, pixel = tuner.json("GET", "/pixel?column=490&row=310")
    assert (status, pixel["hue"], pixel["colours"]) == (200, 178, ["red"]), pixel
    bad_blue = [dict(CLASSES[0], saturation=[100, 50])] + CLASSES[1:]
    cases = [
        ({"colours": "blue"}, 400, "list of classes"),
        ({"colours": [{"name": "blue", "hue": [100, 130.5]}]}, 400, "colour blue: hue must be [MIN, MAX]"),
        ({"colours": [{"name": 7, "hue": [1, 2]}]}, 400, "name must be a string"),
        ({"colours": [{"name": "blue", "hue": [1, 2], "shade": 3}]}, 400, "unknown key \"shade\""),
        ({"colours": bad_blue}, 400, "colour blue: saturation"),
        ({"colours": CLASSES + [dict(CLASSES[0])]}, 400, "colour blue"),
        ({"colour": "blue"}, 400, "not an object"),
        ({"colour": dict(CLASSES[0], name="green")}, 400, "no colour class green"),
        ({"colour": CLASSES[0], "colours": CLASSES}, 400, "one of them"),
    ]
    for body, status, why in cases:
        got, answer = tuner.json("POST", "/colours", body)
        assert (got, why in answer.get("error", "")) == (status, True), (body, got, answer)
    # Nothing refused reached the finder's classes.
    assert tuner.json("GET", "/colours")[1]["colours"] == CLASSES
    # Whole numbers written as doubles are taken, as the finder takes YAML's 40.0.
    as_doubles = [dict(c, hue=[float(c["hue"][0]), c["hue"][1]], value=[c["value"][0], 255.0]) for c in CLASSES]
    assert tuner.json("POST", "/colours", {"colours": as_doubles}) == (200, {"colours": CLASSES})
    beyond = 2 ** 64 - 1
    for body, why in (({"colour": "green", "column": 310, "row": 90}, "no colour class green"),
                      ({"colour": "yellow", "column": 5, "row": 5}, "square pixels"),
                      ({"colour": "yellow", "column": 640, "row": 5}, "outside"),
                      ({"colour": "yellow", "column": beyond, "row": 5}, f"column {beyond}, row 5 is outside"),
                      ({"marker": "red", "column": 5, "row": beyond}, f"column 5, row {beyond} is outside"),
                      ({"colour": "yellow", "column": 310.5, "row": 90}, "must be whole numbers")):
        got, answer = tuner.json("POST", "/pick", body)
        assert (got, why in answer["error"]) == (400, True), (body, answer)

    status, answer = tuner.json("POST", "/pick", {"colour": "yellow", "column": 310, "row": 90})
    assert status == 200 and yellow_found(answer["colours"]), answer
    announced.next_where(yellow_found)
    # Blobs only while asked for, the yellow square among them now.
    assert wait_until(lambda: tuner.json("GET", "/blobs")[1]["on"], 10)
    assert any("tandrik_tuner" in node for node in subscribers("/blobs"))
    blobs = tuner.json("GET", "/blobs")[1]["blobs"]
    assert {(b["colour"], (b["x"], b["y"], b["width"], b["height"])) for b in blobs} == {
        ("blue", tuple(square_box("blue"))), ("blue", tuple(square_box("blue_small"))),
        ("red", tuple(square_box("red"))), ("yellow", tuple(square_box("yellow")))}, blobs
    assert wait_until(lambda: not any("tandrik_tuner" in n for n in subscribers("/blobs")), 15)


def at_once(tuner, bodies):
    """Each (path, body) posted at the same moment, as pages each asking
    one change would: the answers, in order."""
    from concurrent.futures import ThreadPoolExecutor
    start = threading.Barrier(len(bodies))

    def post(path, body):
        start.wait()
        return tuner.json("POST", path, body)
    with ThreadPoolExecutor(len(bodies)) as pool:
        return [answer.result() for answer in [pool.submit(post, *request) for request in bodies]]


def test_changes_of_two_classes_asked_at_once_are_both_made(colour_graph):
    """Two picks, then two typed ranges, each pair of two classes asked at
    the same moment: the finder ends with both changes, neither undone by
    the other's list of the classes as they were."""
    tuner, announced = colour_graph
    blue_saturation = dict(CLASSES[0], saturation=[90, 250])
    red_value = dict(CLASSES[1], value=[70, 250])
    for first, second in (
            (("/pick", {"colour": "yellow", "column": 310, "row": 90}),
             ("/pick", {"colour": "blue", "column": 80, "row": 80})),
            (("/colours", {"colour": blue_saturation}), ("/colours", {"colour": red_value}))):
        answers = at_once(tuner, [first, second])
        assert [status for status, _ in answers] == [200, 200], answers
        # Each answer holds its own change; the finder ends with both.
        wanted = {}
        for (path, body), (_, answer) in zip((first, second), answers):
            name = body["colour"] if path == "/pick" else body["colour"]["name"]
            wanted[name] = next(c for c in answer["colours"] if c["name"] == name)
            assert wanted[name] != next(c for c in CLASSES if c["name"] == name), (name, answers)
        announced.next_where(lambda classes: all(c == wanted.get(c["name"], c) for c in classes))
        assert all(c == wanted.get(c["name"], c) for c in tuner.json("GET", "/colours")[1]["colours"])
    held = {c["name"]: c for c in tuner.json("GET", "/colours")[1]["colours"]}
    assert yellow_found([held["yellow"]] + [c for c in CLASSES if c["name"] != "yellow"])
    assert held["blue"] == blue_saturation and held["red"] == red_value, held


def marks(browser):
    """The blob marks as the page shows them: each label's text, and where
    its box lies over the frame, in the frame's pixels."""
    return browser.execute_script("""
        const img = document.getElementById('frame');
        const at = img.getBoundingClientRect();
        const scale = img.naturalWidth / at.width;
        return [...document.querySelectorAll('#blob-marks rect')].map((r) => {
            const box = r.getBoundingClientRect();
            if (!box.width || !box.height) return null;
            return [r.nextSibling.textContent, ...[box.left - at.left, box.top - at.top, box.width, box.height]
                .map((v) => Math.round(v * scale))];
        }).filter((mark) => mark !== null);""")


def test_the_page_lists_the_classes_sets_one_by_a_click_and_labels_every_blob(colour_graph, browser):
    from selenium.webdriver.support.ui import Select
    tuner, announced = colour_graph

    def text(element_id):
        return browser.find_element("id", element_id).text

    def labelled():
        return sorted(map(tuple, marks(browser)))

    browser.get(tuner.url)
    assert wait_until(lambda: browser.find_element("id", "colours").is_displayed(), 15)
    rows = browser.find_elements("css selector", "#colour-table tbody tr")
    shown = [[row.find_element("css selector", "td").text] +
             [int(i.get_attribute("value")) for i in row.find_elements("css selector", "input")] for row in rows]
    assert shown == [[c["name"], *c["hue"], *c["saturation"], *c["value"]] for c in CLASSES]
    # Yellow is not found yet: blue and red are marked, each with its name.
    before = sorted([("blue", *square_box("blue")), ("blue", *square_box("blue_small")), ("red", *square_box("red"))])
    assert wait_until(lambda: labelled() == before, 15), labelled()

    # A click on a blob offers its class; on the yellow square none, and
    # it is taken for the yellow class.
    browser.execute_script(CLICK, 490, 310)
    assert wait_until(lambda: "hue 178" in text("pixel-text"), 10), text("pixel-text")
    assert wait_until(lambda: Select(browser.find_element("id", "pick-colour")).first_selected_option.text == "red", 5)
    browser.execute_script(CLICK, 310, 90)
    assert wait_until(lambda: "hue 30" in text("pixel-text"), 10), text("pixel-text")
    Select(browser.find_element("id", "pick-colour")).select_by_value("yellow")
    browser.find_element("id", "pick-colour-button").click()
    assert wait_until(lambda: "now finds the blob" in text("message"), 15), text("message")
    announced.next_where(yellow_found)
    assert wait_until(lambda: labelled() == sorted(before + [("yellow", *square_box("yellow"))]), 15), labelled()

    # A range the finder refuses: its line shown, the range in force kept.
    highest = "input[aria-label='blue saturation highest']"
    browser.execute_script("""const input = document.querySelector(arguments[0]);
        input.value = '50'; input.dispatchEvent(new Event('change', {bubbles: true}));""", highest)
    assert wait_until(lambda: "Refused" in text("colours-error"), 10)
    assert "blue" in text("colours-error") and "saturation" in text("colours-error"), text("colours-error")
    assert wait_until(lambda: browser.find_element("css selector", highest).get_attribute("value") == "255", 10)


def test_a_change_a_stopped_finder_leaves_unanswered_is_shown_as_maybe_made_and_is_made_when_it_goes_on(
        colour_finder, colour_graph, browser):
    """The finder stopped (SIGSTOP) while the page sends a range: the page
    says the change may still be made, not that it was refused; once the
    finder goes on, it makes it."""
    tuner, announced = colour_graph
    if not node_offers_colours():
        pytest.skip("the node offers no colour classes of its own to stop")
    browser.get(tuner.url)
    assert wait_until(lambda: browser.find_element("id", "colours").is_displayed(), 15)
    lowest = "input[aria-label='blue saturation lowest']"
    os.kill(colour_finder.proc.pid, signal.SIGSTOP)
    try:
        browser.execute_script("""const input = document.querySelector(arguments[0]);
            input.value = '90'; input.dispatchEvent(new Event('change', {bubbles: true}));""", lowest)
        error = browser.find_element("id", "colours-error")
        assert wait_until(lambda: "may still be made when it does" in error.text, 10), error.text
        assert "Refused" not in error.text, error.text
    finally:
        os.kill(colour_finder.proc.pid, signal.SIGCONT)
    announced.next_where(lambda classes: classes[0]["saturation"] == [90, 255])


def test_a_change_asked_while_a_stopped_finder_holds_another_is_not_asked_and_undoes_nothing(
        colour_finder, colour_graph):
    """The finder stopped (SIGSTOP) while two classes' changes are asked at
    once: one is asked and left unanswered, the other is not asked at all,
    each 503 saying so. Once the finder goes on it makes the first, and the
    second asked again is made on it: both are held, neither undone."""
    tuner, announced = colour_graph
    if not node_offers_colours():
        pytest.skip("the node offers no colour classes of its own to stop")
    changes = [dict(CLASSES[0], saturation=[90, 250]), dict(CLASSES[1], value=[70, 250])]
    os.kill(colour_finder.proc.pid, signal.SIGSTOP)
    try:
        answers = at_once(tuner, [("/colours", {"colour": change}) for change in changes])
    finally:
        os.kill(colour_finder.proc.pid, signal.SIGCONT)
    assert [status for status, _ in answers] == [503, 503], answers
    asked = [i for i, (_, answer) in enumerate(answers) if "may still be made when it does" in answer["error"]]
    not_asked = [i for i, (_, answer) in enumerate(answers) if "this one was not asked" in answer["error"]]
    assert len(asked) == 1 and len(not_asked) == 1, answers
    made, refused = changes[asked[0]], changes[not_asked[0]]
    announced.next_where(lambda classes: made in classes and refused not in classes)
    assert wait_until(lambda: made in tuner.json("GET", "/colours")[1]["colours"], 10)
    status, answer = tuner.json("POST", "/colours", {"colour": refused})
    assert status == 200 and made in answer["colours"] and refused in answer["colours"], answer
    announced.next_where(lambda classes: made in classes and refused in classes)


def test_without_classes_the_page_shows_none_and_asks_for_no_blobs(ros_env, workdir, start_node, browser):
    """The built-in green and red: no classes listed, no blob marked, and the
    tuner never listens to `blobs`."""
    from test_tuner import FRAME_DIGEST
    from tuner_helpers import LiveCamera
    cam = LiveCamera()
    start_node("_on_arrival:=true", "_show_windows:=false")
    tuner = Tuner(ros_env, workdir)
    try:
        browser.get(tuner.url)
        assert wait_until(lambda: browser.execute_script(FRAME_DIGEST) is not None, 15)
        assert wait_until(lambda: browser.execute_script(
            "return document.getElementById('finder-state').textContent").startswith("finder"), 10)
        colours = tuner.json("GET", "/colours")[1]
        assert colours["colours"] == [], colours
        assert not browser.find_element("id", "colours").is_displayed()
        assert not browser.find_element("id", "pick-colour-box").is_displayed()
        assert marks(browser) == []
        assert not any("tandrik_tuner" in node for node in subscribers("/blobs"))
    finally:
        cam.close()
        assert tuner.stop()[0] == 0


# Classes YAML would read otherwise if written plainly: a name that is a
# YAML word ("on" is true), and red's hue wrapping through 0.
SAVED = [
    {"name": "red", "hue": [172, 8], "saturation": [120, 255], "value": [60, 255]},
    {"name": "on", "hue": [20, 40], "saturation": [0, 255], "value": [0, 255]},
    {"name": "Null_2", "hue": [100, 130], "saturation": [80, 200], "value": [30, 220]},
]


@pytest.fixture
def saved_classes(colour_graph):
    """SAVED in force, then Save: the file's path."""
    tuner, announced = colour_graph
    status, answer = tuner.json("POST", "/colours", {"colours": SAVED})
    assert status == 200, answer
    announced.next_where(lambda classes: classes == SAVED)
    assert tuner.json("POST", "/save", {})[0] == 200
    return tuner.save_to


def test_save_writes_the_classes_as_yaml_and_rosparam_read_them_back(saved_classes):
    import rosparam
    import yaml
    with open(saved_classes) as saved:
        assert yaml.safe_load(saved)["colours"] == SAVED
    [(params, _)] = rosparam.load_file(saved_classes, default_namespace="/tandrik")
    assert params["colours"] == SAVED


def test_the_node_started_from_the_saved_file_has_the_classes(start_node, saved_classes):
    """The node started from the file as a user loads it. Skipped, saying
    so, while the node does not announce colour classes of its own."""
    import rosparam
    import rospy
    [(params, _)] = rosparam.load_file(saved_classes, default_namespace="/again/tandrik")
    rospy.delete_param("/tandrik")
    rosparam.upload_params("/again/tandrik", params)
    again = Announced("/again/tandrik")
    try:
        start_node("__ns:=/again", "gscam/image_raw:=/gscam/image_raw", "_show_windows:=false")
        answered_a_frame("/again")
        if not node_offers_colours("/again/tandrik"):
            pytest.skip("the node offers no colour classes (~set_colours, ~colour_classes) to start from the file")
        assert again.lists.get(timeout=10) == SAVED
    finally:
        again.close()
