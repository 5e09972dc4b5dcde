"""The tuner's plan of the floor with the finder's robots: beside a running
finder without robots, `robots` and `floor_markers` published by hand as a
finder of robots publishes them; the tuner's floor route giving every
tracked robot's place, heading and name in the floor frame, and the page
drawing each."""
import math
import threading
import time

import pytest

from conftest import wait_until
from test_tuner import browser  # noqa: F401  (a fixture)
from tuner_helpers import finder_parameters_restored, graph, subscribers  # noqa: F401

FRAME = "arena"
# name, track id, measured, coasting, x, y, heading (degrees from the arena's x).
ROBOTS = [
    ("alpha", 3, True, False, 1.2, 0.4, 90.0),
    ("bravo", 5, False, True, 0.5, -0.6, -135.0),
    ("charlie", 0, False, False, 0.0, 0.0, 0.0),    # no track: left out
    ("delta", 7, True, False, 2.0, 0.3, 170.0),
]
TRACKED = [robot for robot in ROBOTS if robot[1] != 0]


def robot_array():
    from tandrik.msg import Robot, RobotArray
    array = RobotArray()
    array.header.frame_id = FRAME
    for name, track, measured, coasting, x, y, heading in ROBOTS:
        robot = Robot(name=name, track_id=track, measured=measured, coasting=coasting, age=1.5 if track else 0.0)
        robot.pose.pose.position.x, robot.pose.pose.position.y = x, y
        # A turn about z by the heading: (cos h/2, 0, 0, sin h/2).
        half = math.radians(heading) / 2
        robot.pose.pose.orientation.z, robot.pose.pose.orientation.w = math.sin(half), math.cos(half)
        if measured:
            robot.front.colour, robot.back.colour = "green", "red"
        array.robots.append(robot)
    return array


def floor_report():
    from tandrik.msg import FloorMarkerPair
    floor = FloorMarkerPair()
    floor.header.frame_id = FRAME
    floor.green.found = floor.red.found = True
    floor.green.point.x, floor.green.point.y = 1.0, 0.1
    floor.red.point.x, floor.red.point.y = 0.9, 0.1
    return floor


class RobotsSent:
    """The finder's `floor_markers` and `robots` at 10 a second, each while
    it is switched on, stamped with the time it is sent."""

    def __init__(self):
        import rospy
        from tandrik.msg import FloorMarkerPair, RobotArray
        self.floor = rospy.Publisher("/floor_markers", FloorMarkerPair, queue_size=1)
        self.robots = rospy.Publisher("/robots", RobotArray, queue_size=1)
        self.sending = {"floor": True, "robots": False}
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        import rospy
        while self.running:
            for key, publisher, message in (("floor", self.floor, floor_report()),
                                            ("robots", self.robots, robot_array())):
                if self.sending[key]:
                    message.header.stamp = rospy.Time.now()
                    publisher.publish(message)
            time.sleep(0.1)

    def close(self):
        self.running = False
        self.thread.join(5)
        self.floor.unregister()
        self.robots.unregister()


@pytest.fixture
def robots_graph(graph):
    """The tuner beside a finder, and the robots' messages beside them."""
    tuner, _ = graph
    sent = RobotsSent()
    yield tuner, sent
    sent.close()


def floor_json(tuner):
    status, floor = tuner.json("GET", "/floor")
    assert status == 200, floor
    return floor


def test_the_floor_route_gives_every_tracked_robot_in_the_floor_frame(robots_graph):
    tuner, sent = robots_graph
    # The floor alone: the answer as without robots.
    assert wait_until(lambda: floor_json(tuner)["on"], 10)
    assert "robots" not in floor_json(tuner)

    sent.sending["robots"] = True
    assert wait_until(lambda: "robots" in floor_json(tuner), 10)
    floor = floor_json(tuner)
    robots = floor["robots"]
    assert floor["on"] and robots["frame_id"] == FRAME and abs(robots["age_ms"]) < 2000, floor
    assert [r["name"] for r in robots["tracked"]] == [robot[0] for robot in TRACKED]
    for shown, (name, track, measured, coasting, x, y, heading) in zip(robots["tracked"], TRACKED):
        assert (shown["track_id"], shown["measured"], shown["coasting"]) == (track, measured, coasting), shown
        assert shown["x"] == pytest.approx(x, abs=1e-9) and shown["y"] == pytest.approx(y, abs=1e-9), shown
        assert shown["theta"] == pytest.approx(math.radians(heading), abs=1e-9), shown

    # Robots without floor reports: still answered, the markers off.
    sent.sending["floor"] = False
    assert wait_until(lambda: not floor_json(tuner)["on"], 10)
    assert [r["name"] for r in floor_json(tuner)["robots"]["tracked"]] == [robot[0] for robot in TRACKED]

    # Received only while asked for.
    assert any("tandrik_tuner" in node for node in subscribers("/robots"))
    assert wait_until(lambda: not any("tandrik_tuner" in node for node in subscribers("/robots")), 15)


# Each robot mark on the plan: its name, class, and its line from the dot
# to the tip, in the plan's pixels.
MARKS = """
return [...document.querySelectorAll('#robot-marks g')].map((g) => {
  const line = g.querySelector('line');
  return [g.querySelector('text').textContent, g.getAttribute('class'),
          ...['x1', 'y1', 'x2', 'y2'].map((key) => Number(line.getAttribute(key)))];
});
"""


def test_the_page_draws_each_robot_with_its_name_and_heading(robots_graph, browser):  # noqa: F811
    tuner, sent = robots_graph

    def marks():
        return browser.execute_script(MARKS)

    def shown(element_id):
        return browser.find_element("id", element_id).is_displayed()

    browser.get(tuner.url)
    # The floor alone: no robot drawn.
    assert wait_until(lambda: shown("plan"), 15)
    assert marks() == [] and not shown("robot-marks")
    assert "robots" not in browser.find_element("id", "floor-text").text

    sent.sending["robots"] = True
    assert wait_until(lambda: len(marks()) == len(TRACKED), 15), marks()
    assert shown("robot-marks")
    drawn = {mark[0]: mark for mark in marks()}
    assert sorted(drawn) == sorted(robot[0] for robot in TRACKED)
    # The plan has x up and y to the left, one scale for both: a robot's dot
    # at (A - s y, B - s x); s and (A, B) from alpha and delta.
    alpha, delta = drawn["alpha"], drawn["delta"]
    (_, _, _, _, ax, ay, _), (_, _, _, _, dx, dy, _) = TRACKED[0], TRACKED[2]
    scale = -(delta[3] - alpha[3]) / (dx - ax)
    assert scale > 0
    left, top = alpha[2] + scale * ay, alpha[3] + scale * ax
    for name, _, _, coasting, x, y, heading in TRACKED:
        _, kind, x1, y1, x2, y2 = drawn[name]
        assert (x1, y1) == (pytest.approx(left - scale * y, abs=0.01), pytest.approx(top - scale * x, abs=0.01)), name
        # The line's way on the plan, back in the floor's frame: up is +x, left +y.
        assert math.degrees(math.atan2(-(x2 - x1), -(y2 - y1))) == pytest.approx(heading, abs=0.01), name
        assert ("coasting" in kind.split()) == coasting, (name, kind)
    assert "3 robots tracked, 1 coasting" in browser.find_element("id", "floor-text").text
