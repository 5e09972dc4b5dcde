"""Several robots on one camera, on a real graph: ~robots refused at
start-up on one line, robots drawn on a small frame placed through a
homography and followed on `robots`, NAME/pair_odom and tf, placed through
a calibrated camera once its transform comes, a robot that leaves the view
coasting, lost and warned of on /diagnostics, and the colour classes
changed live around the robots."""
import math
import queue
import subprocess

import numpy as np
import pytest

from conftest import GREY, image_message, wait_until
from floor_helpers import K, broadcast, expected_place, looking_down
from test_colours import load_parameters, set_colours

# BGR pixels inside the classes of config/colours.yaml (hue 60, 0, 115, 27, 150).
BGR = {"green": (40, 200, 40), "red": (40, 40, 200), "blue": (200, 60, 30),
       "yellow": (30, 200, 220), "magenta": (200, 40, 200)}
CLASSES = [("green", [45, 75]), ("red", [170, 8]), ("blue", [100, 125]), ("yellow", [20, 35]),
           ("magenta", [140, 165])]
COLOURS = "colours:\n" + "".join(
    f"  - {{name: {n}, hue: {h}, saturation: [120, 255], value: [60, 255]}}\n" for n, h in CLASSES)
# 1 cm a pixel from the image's top-left corner.
FLOOR = "floor_frame: arena\nfloor_homography: [0.01, 0, 0, 0, 0.01, 0, 0, 0, 1]\n"
ROBOTS = """\
robots:
  - {name: alpha, front: green, back: red, spacing: 0.12}
  - {name: bravo, front: blue, back: yellow, spacing: 0.12}
  - {name: charlie, front: magenta, back: green, spacing: 0.13, frame: charlie/base_link}
  - {name: delta, front: yellow, back: magenta, spacing: 0.12}
"""
SIDE = 11  # a square marker's side: its contour's centroid is 5 px past its corner, its area 100 px
# Each robot's markers as their squares' top-left pixels (front, back).
MARKERS = {"alpha": ((100, 50), (88, 50)), "bravo": ((200, 100), (200, 112)),
           "charlie": ((50, 150), (62, 155)), "delta": ((250, 200), (238, 200))}
WEARS = {"alpha": ("green", "red"), "bravo": ("blue", "yellow"), "charlie": ("magenta", "green"),
         "delta": ("yellow", "magenta")}
# By hand, from the squares' centroids at 1 cm a pixel: the midpoint, and
# the heading from back to front.
EXPECTED = {"alpha": (0.99, 0.55, 0.0), "bravo": (2.05, 1.11, -math.pi / 2),
            "charlie": (0.61, 1.575, math.atan2(-0.05, -0.12))}


def frame(robots, size=(240, 320)):
    pixels = np.empty((*size, 3), np.uint8)
    pixels[:] = GREY
    for name in robots:
        for (x, y), colour in zip(MARKERS[name], WEARS[name]):
            pixels[y:y + SIDE, x:x + SIDE] = BGR[colour]
    return pixels


def yaw(orientation):
    return 2 * math.atan2(orientation.z, orientation.w)


class RobotFeed:
    """Frames to the node, and its `robots` one frame at a time."""

    def __init__(self):
        import rospy
        from nav_msgs.msg import Odometry
        from sensor_msgs.msg import Image
        from tandrik.msg import RobotArray
        self.robots, self.odom = queue.Queue(), queue.Queue()
        self.image_pub = rospy.Publisher("/gscam/image_raw", Image, queue_size=100)
        self.subs = [rospy.Subscriber("/robots", RobotArray, self.robots.put, queue_size=100),
                     rospy.Subscriber("/alpha/pair_odom", Odometry, self.odom.put, queue_size=100)]
        assert wait_until(lambda: self.image_pub.get_num_connections() > 0
                          and all(s.get_num_connections() > 0 for s in self.subs), 30)

    def send(self, stamp, robots, size=(240, 320)):
        import rospy
        msg = image_message(frame(robots, size))
        msg.header.stamp = rospy.Time(stamp)
        msg.header.frame_id = "camera"
        self.image_pub.publish(msg)
        answer = self.robots.get(timeout=10)
        assert answer.header.stamp == rospy.Time(stamp)
        return {r.name: r for r in answer.robots}, answer

    def close(self):
        self.image_pub.unregister()
        for s in self.subs:
            s.unregister()


@pytest.fixture
def robot_node(ros_env, workdir, start_node):
    feeds = []

    def start(name, text=COLOURS + FLOOR + ROBOTS, *args):
        load_parameters(ros_env, workdir, name, text)
        node = start_node(f"__name:={name}", "_on_arrival:=true", "_console_lines:=false", *args)
        feeds.append(RobotFeed())
        return node, feeds[-1]
    yield start
    for feed in feeds:
        feed.close()


def started_refused(node):
    try:
        assert node.proc.wait(20) == 1
    except subprocess.TimeoutExpired:
        pytest.fail("the node kept running: " + node.output())
    return node.lines()


ROBOT = "{name: alpha, front: green, back: red}"
REFUSED = [
    ("robots: [{name: alpha, front: purple, back: red}]",
     'robot alpha: front colour "purple" is not one of the colour classes (green, red)'),
    ("robots: [{name: alpha, front: red, back: red}]",
     'robot alpha: front and back are both "red": they must be two different colours'),
    (f"robots: [{ROBOT}, {ROBOT}]", "robot alpha: name given twice"),
    ("robots: [{name: alpha, front: green, back: red, spacing: -0.1}]",
     "robot alpha: spacing -0.1 must be a finite distance in metres, 0 or more (0: unknown)"),
    ("robots: [{name: alpha, front: green, back: red, spacing: .inf}]",
     "robot alpha: spacing inf must be a finite distance in metres, 0 or more (0: unknown)"),
    ("robots: [{name: alpha, front: green, back: red, spacing: 12cm}]",
     'robot alpha: spacing is "12cm" (a string): allowed a distance in metres, 0 or more (0: unknown)'),
    ("robots: [{name: alpha, front: green, back: red, spaceing: 0.1}]",
     'robot alpha: unknown key "spaceing": allowed name, front, back, spacing, frame'),
    ("robots: {name: alpha, front: green, back: red}",
     "parameter ~robots is a dictionary: allowed a list of robots, each {name, front, back, spacing, frame}"),
    # Text that would break the line is quoted and escaped.
    ('robots: [{name: "a\\nb", front: green, back: red}]',
     'robot "a\\nb": name must be a letter, then letters, digits or _'),
    ('robots: [{name: alpha, front: "gr\\teen", back: red}]',
     'robot alpha: front colour "gr\\teen" is not one of the colour classes (green, red)'),
    # The pair's frame, on tf or as its odometry's child, is no robot's.
    ("pair_frame: alpha\nrobots: [{name: alpha, front: green, back: red}]",
     'robot alpha: frame "alpha" is the pair\'s frame (~pair_frame)'),
    ("pair_frame: pair\npair_tf: false\ntrack: true\n"
     "robots: [{name: alpha, front: green, back: red}, {name: bravo, front: green, back: red, frame: pair}]",
     'robot bravo: frame "pair" is the pair\'s frame (~pair_frame)'),
]


@pytest.mark.parametrize("text,line", REFUSED, ids=[f"case{i}" for i in range(len(REFUSED))])
def test_bad_robots_end_the_node_with_one_line(ros_env, workdir, start_node, text, line):
    name = f"bad_robots_{REFUSED.index((text, line))}"
    load_parameters(ros_env, workdir, name, "floor_frame: arena\n" + text)
    node = start_node(f"__name:={name}", expected_status=1)
    assert started_refused(node) == ["Starting tandrik routine ...", "tandrik: cannot start: " + line]


def test_a_command_lines_robots_are_read_as_yaml_and_need_the_floor_frame(start_node):
    without = start_node("__name:=robots_no_floor", f"_robots:=[{ROBOT}]", expected_status=1)
    assert started_refused(without)[-1] == (
        "tandrik: cannot start: parameter ~robots is given without ~floor_frame: "
        "allowed only with ~floor_frame, the frame the robots are placed in")
    blue = start_node("__name:=robots_blue", "_floor_frame:=arena",
                      "_robots:=[{name: alpha, front: blue, back: red}]", expected_status=1)
    assert started_refused(blue)[-1] == (
        'tandrik: cannot start: robot alpha: front colour "blue" is not one of the colour classes (green, red)')


def test_robots_are_placed_named_and_tracked(robot_node):
    import rospy
    import tf2_ros
    buffer = tf2_ros.Buffer()
    listener = tf2_ros.TransformListener(buffer)
    node, feed = robot_node("robots_drawn")
    assert wait_until(lambda: listener.tf_sub.get_num_connections() > 0, 30), node.output()
    robots, answer = feed.send(5, ["alpha", "bravo", "charlie"])
    assert answer.header.frame_id == "arena"
    assert [r.name for r in answer.robots] == ["alpha", "bravo", "charlie", "delta"]
    for name, (x, y, heading) in EXPECTED.items():
        robot = robots[name]
        assert robot.measured and not robot.coasting, robot
        p = robot.pose.pose.position
        assert (p.x, p.y, yaw(robot.pose.pose.orientation)) == pytest.approx((x, y, heading), abs=1e-6), name
        for blob, (corner, colour) in zip((robot.front, robot.back), zip(MARKERS[name], WEARS[name])):
            assert (blob.colour, blob.column, blob.row, blob.area) == (colour, corner[0] + 5, corner[1] + 5, 100)
    ids = [robots[n].track_id for n in EXPECTED]
    assert 0 not in ids and len(set(ids)) == 3
    delta = robots["delta"]
    assert (delta.measured, delta.track_id, delta.front.colour, delta.back.colour) == (False, 0, "", "")

    # The next frame keeps every track.
    robots, _ = feed.send(5.1, ["alpha", "bravo", "charlie"])
    assert [robots[n].track_id for n in EXPECTED] == ids

    odom = feed.odom.get(timeout=5)
    assert (odom.header.frame_id, odom.child_frame_id, odom.header.stamp) == ("arena", "alpha", rospy.Time(5))
    assert (odom.pose.pose.position.x, odom.pose.pose.position.y) == pytest.approx((0.99, 0.55), abs=1e-6)
    assert np.array(odom.pose.covariance).reshape(6, 6)[0, 0] > 0
    for child, (x, y, _) in (("alpha", EXPECTED["alpha"]), ("charlie/base_link", EXPECTED["charlie"])):
        t = buffer.lookup_transform("arena", child, rospy.Time(5.1), rospy.Duration(5)).transform
        assert (t.translation.x, t.translation.y) == pytest.approx((x, y), abs=1e-6)


def test_a_floor_frame_set_live_that_is_a_robots_frame_is_refused_and_changes_nothing(robot_node):
    import rospy
    from tandrik.srv import SetFloorHomography
    node, feed = robot_node("robots_refloored")
    rospy.wait_for_service("/robots_refloored/set_floor_homography", 30)
    use = rospy.ServiceProxy("/robots_refloored/set_floor_homography", SetFloorHomography)
    homography = [0.01, 0, 0, 0, 0.01, 0, 0, 0, 1]
    for frame, robot in (("alpha", "alpha"), ("charlie/base_link", "charlie")):
        answer = use(homography=homography, floor_frame=frame)
        assert (answer.ok, answer.why) == (False, f'robot {robot}: frame "{frame}" is the floor frame itself')
    robots, answer = feed.send(1.0, ["alpha"])
    assert answer.header.frame_id == "arena" and robots["alpha"].measured
    use.close()


def test_a_frame_without_blobs_is_not_placed_and_warns_of_no_camera(robot_node):
    """No homography and no CameraInfo: a frame without a marker has
    nothing to place, and says nothing; one with a robot's markers cannot
    be placed, and says why."""
    node, feed = robot_node("robots_blank", COLOURS + "floor_frame: arena\n" + ROBOTS)
    feed.send(1.0, [], size=(480, 640))
    assert "No place on the floor" not in node.output()
    feed.send(1.1, ["bravo"], size=(480, 640))
    assert "No place on the floor: no CameraInfo received on /gscam/camera_info" in node.output()


def test_without_a_homography_robots_are_placed_through_the_camera_once_it_has_a_transform(robot_node):
    """A calibrated camera 8 m above the arena looking down, the pair's
    markers nowhere: a frame before the camera's transform is not placed,
    and the robots coast (here: have no track); then bravo's markers are
    placed along the camera's rays."""
    import rospy
    import tf2_ros
    from sensor_msgs.msg import CameraInfo
    info = rospy.Publisher("/gscam/camera_info", CameraInfo, queue_size=1, latch=True)
    info.publish(CameraInfo(width=640, height=480, distortion_model="plumb_bob", D=[0.0] * 5, K=K))
    node, feed = robot_node("robots_through_camera", COLOURS + "floor_frame: arena\n" + ROBOTS, "_tf_timeout:=0.2")
    assert wait_until(lambda: info.get_num_connections() > 0, 30), node.output()
    robots, _ = feed.send(1.0, ["bravo"], size=(480, 640))
    assert (robots["bravo"].measured, robots["bravo"].track_id) == (False, 0)

    camera = looking_down(8.0)  # 1 cm a pixel: the markers 0.12 m apart, as bravo's spacing says
    static = tf2_ros.StaticTransformBroadcaster()
    static.sendTransform(broadcast(camera, 0, child="camera", parent="arena"))
    assert wait_until(lambda: static.pub_tf.get_num_connections() > 0, 30)
    robots, _ = feed.send(2.0, ["bravo"], size=(480, 640))
    front, back = (expected_place((x + 5, y + 5), *camera) for x, y in MARKERS["bravo"])
    bravo = robots["bravo"]
    assert bravo.measured and bravo.track_id != 0, node.output()
    p = bravo.pose.pose.position
    heading = math.atan2(front[1] - back[1], front[0] - back[0])
    assert (p.x, p.y, yaw(bravo.pose.pose.orientation)) == pytest.approx(
        ((front[0] + back[0]) / 2, (front[1] + back[1]) / 2, heading), abs=1e-6)
    info.unregister()


def seconds_unseen(status):
    return float({v.key: v.value for v in status.values}["seconds since last seen"])


def next_status(statuses, name, state, unseen=0.0, timeout=10):
    """The next status `name` in `state`, unseen for `unseen` s or more."""
    while True:
        s = statuses.get(timeout=timeout)
        values = {v.key: v.value for v in s.values}
        if s.name == name and values.get("state") == state and seconds_unseen(s) >= unseen:
            return s


def test_a_robot_out_of_view_coasts_is_lost_and_is_warned_of(robot_node):
    import rospy
    from diagnostic_msgs.msg import DiagnosticArray, DiagnosticStatus
    statuses = queue.Queue()
    sub = rospy.Subscriber("/diagnostics", DiagnosticArray, lambda m: [statuses.put(s) for s in m.status])
    node, feed = robot_node("robots_lost")
    drawn = ["alpha", "delta"]
    robots, _ = feed.send(1.0, drawn)
    first = robots["delta"].track_id
    assert robots["delta"].measured and first != 0
    # ~track_coast is 0.5 s: coasting at 0.3 s without its markers, lost at 0.6 s.
    robots, _ = feed.send(1.3, ["alpha"])
    assert (robots["delta"].measured, robots["delta"].coasting, robots["delta"].track_id) == (False, True, first)
    robots, _ = feed.send(1.6, ["alpha"])
    assert (robots["delta"].track_id, robots["delta"].coasting) == (0, False)
    assert robots["alpha"].measured

    # Lost, but unseen for less than 5 s of the frames' stamps: no WARN yet;
    # then, past 5 s, a WARN for delta alone.
    status = next_status(statuses, "robots_lost: robot delta", "lost")
    assert status.level == DiagnosticStatus.OK and seconds_unseen(status) < 5.0, status
    stamp = 1.6
    while stamp < 7.0:
        stamp += 0.5
        feed.send(stamp, ["alpha"])
    status = next_status(statuses, "robots_lost: robot delta", "lost", unseen=5.0)
    assert status.level == DiagnosticStatus.WARN and status.message == "lost, not seen for 6.1 s", status
    alpha = next_status(statuses, "robots_lost: robot alpha", "tracked")
    assert alpha.level == DiagnosticStatus.OK, alpha
    sub.unregister()

    # Seen again: a new track.
    robots, _ = feed.send(stamp + 0.1, drawn)
    assert robots["delta"].measured and robots["delta"].track_id not in (0, first)


def test_a_live_colour_change_keeps_every_robot_on_its_colours(robot_node):
    node, feed = robot_node("robots_recoloured")
    robots, _ = feed.send(2.0, ["alpha", "bravo"])
    ids = {n: robots[n].track_id for n in ("alpha", "bravo")}
    # Without yellow, bravo would have lost a marker's colour.
    # Refused each time, the first warned of: a client that retries does
    # not fill the log.
    for _ in range(3):
        answer = set_colours("robots_recoloured",
                             [(n, h, [120, 255], [60, 255]) for n, h in CLASSES if n != "yellow"])
        assert (answer.success, answer.message) == (
            False, 'robot bravo: back colour "yellow" is not one of the colour classes (green, red, blue, magenta)')
    assert node.output().count("Refused a change of the colour classes") == 1, node.output()
    # The classes in reverse: each robot keeps its colours and its track.
    answer = set_colours("robots_recoloured", [(n, h, [120, 255], [60, 255]) for n, h in reversed(CLASSES)])
    assert answer.success, answer.message
    for stamp in (2.1, 2.2):
        robots, _ = feed.send(stamp, ["alpha", "bravo"])
        for name in ids:
            robot = robots[name]
            assert robot.measured and robot.track_id == ids[name], robot
            assert (robot.front.colour, robot.back.colour) == WEARS[name]


def test_a_robot_whose_frame_is_the_cameras_or_on_its_tf_chain_gets_no_tf(robot_node):
    """The camera hangs from the arena through camera_link; alpha's frame is
    camera_link, bravo's the images' own frame: their poses on tf would
    replace the camera's mounting, so only charlie's goes on tf, while the
    other two are still followed, and each says why on /diagnostics."""
    import rospy
    import tf2_ros
    from diagnostic_msgs.msg import DiagnosticArray, DiagnosticStatus
    from sensor_msgs.msg import CameraInfo
    from tf2_msgs.msg import TFMessage
    info = rospy.Publisher("/gscam/camera_info", CameraInfo, queue_size=1, latch=True)
    info.publish(CameraInfo(width=640, height=480, distortion_model="plumb_bob", D=[0.0] * 5, K=K))
    origin, rotation = looking_down(8.0)
    static = tf2_ros.StaticTransformBroadcaster()
    static.sendTransform([broadcast((origin, np.eye(3)), 0, child="camera_link", parent="arena"),
                          broadcast((np.zeros(3), rotation), 0, child="camera", parent="camera_link")])
    sent, statuses = [], queue.Queue()
    subs = [rospy.Subscriber("/tf", TFMessage, lambda m: sent.extend(t.child_frame_id for t in m.transforms)),
            rospy.Subscriber("/diagnostics", DiagnosticArray, lambda m: [statuses.put(s) for s in m.status])]
    robots = ("robots:\n  - {name: alpha, front: green, back: red, frame: camera_link}\n"
              "  - {name: bravo, front: blue, back: yellow, frame: camera}\n"
              "  - {name: charlie, front: magenta, back: green, frame: charlie/base_link}\n")
    node, feed = robot_node("robots_camera_frames", COLOURS + "floor_frame: arena\n" + robots, "_tf_timeout:=1.0")
    assert wait_until(lambda: info.get_num_connections() > 0 and subs[0].get_num_connections() > 0, 30)
    for stamp in (1.0, 1.1, 1.2):
        answer, _ = feed.send(stamp, ["alpha", "bravo", "charlie"], size=(480, 640))
        assert all(answer[n].measured for n in ("alpha", "bravo", "charlie")), (stamp, node.output())
    assert wait_until(lambda: "charlie/base_link" in sent, 10)
    assert set(sent) == {"charlie/base_link"}
    assert feed.odom.get(timeout=5).child_frame_id == "camera_link"

    why = {"alpha": 'frame "camera_link" is on tf between the floor frame and the camera\'s frame "camera": '
                    "it gets no tf",
           "bravo": "frame \"camera\" is the camera's frame (the images' frame_id): it gets no tf"}
    errors = {}
    while len(errors) < 2:
        s = statuses.get(timeout=10)
        robot = s.name.rpartition(": robot ")[2]
        if robot in why and s.level == DiagnosticStatus.ERROR:
            errors[robot] = s.message
    assert errors == why
    for robot, line in why.items():
        assert node.output().count(f"robot {robot}: {line}") == 1, node.output()
    for sub in subs:
        sub.unregister()
    info.unregister()
