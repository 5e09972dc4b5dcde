"""The pair followed through time, on a real graph: the node placing and
tracking the camera stand-in's floor scene, whose --truth gives the pair's
true pose and velocity at each frame's stamp, with pixel noise on the
markers, a marker hidden, and a larger red disc elsewhere. Each figure is
measured against the truth and printed (pytest -s shows them)."""
import math
import subprocess
import sys
import os
import threading

import numpy as np
import pytest

from conftest import SCRIPTS, image_message, scene, wait_until

NODE_ARGS = ("_on_arrival:=true", "_console_lines:=false", "_show_windows:=false",
             "_floor_frame:=base_footprint", "_pair_frame:=marker_pair", "_tf_timeout:=0.5")
TRACKING = NODE_ARGS + ("_track:=true",)
# chi-square's 95 % for two degrees of freedom, 99.7 % for three.
CHI2_2_95 = 5.991
CHI2_3_997 = 14.16
NEW_TOPICS = ("/pair_pose_cov", "/pair_odom", "/pair_track")


def standin(*args):
    return [sys.executable, os.path.join(SCRIPTS, "camera_standin.py"), "--floor", "--truth",
            "--width", "640", "--height", "480", *args]


def planar(covariance):
    """The (x, y, yaw) block of a 6x6 row-major covariance."""
    c = np.array(covariance).reshape(6, 6)
    return c[np.ix_([0, 1, 5], [0, 1, 5])]


def yaw(pose):
    return 2 * math.atan2(pose.orientation.z, pose.orientation.w)


def wrap(angle):
    return math.remainder(angle, 2 * math.pi)


class Run:
    """One run of the stand-in: every message of the node's floor topics and
    the truth, in the order they came. Frame k is the k-th of the markers'
    true places, the truth that the stand-in waits to be heard before it
    starts; the pair's true pose is looked up by stamp."""

    def __init__(self):
        import rospy
        from diagnostic_msgs.msg import DiagnosticArray
        from geometry_msgs.msg import PolygonStamped, PoseWithCovarianceStamped
        from nav_msgs.msg import Odometry
        from tandrik.msg import FloorMarkerPair, PairTrack
        from tf2_msgs.msg import TFMessage
        self.got = {name: [] for name in ("floor", "cov", "odom", "track", "truth", "places", "diagnostics", "tf")}
        # Told of every message, for waits on what has come.
        self.arrived = threading.Condition()
        topics = [("/floor_markers", FloorMarkerPair, "floor"), ("/pair_pose_cov", PoseWithCovarianceStamped, "cov"),
                  ("/pair_odom", Odometry, "odom"), ("/pair_track", PairTrack, "track"),
                  ("/camera_standin/pair_truth", Odometry, "truth"),
                  ("/camera_standin/floor_truth", PolygonStamped, "places")]
        self.subs = [rospy.Subscriber(topic, kind, self.keeper(name), queue_size=1000)
                     for topic, kind, name in topics]
        self.subs.append(rospy.Subscriber("/diagnostics", DiagnosticArray, self.keeper("diagnostics")))
        self.subs.append(rospy.Subscriber("/tf", TFMessage, self.keeper(
            "tf", lambda m: [t for t in m.transforms if t.child_frame_id == "marker_pair"]), queue_size=1000))

    def keeper(self, name, items=lambda message: [message]):
        """A callback that keeps a topic's messages (or `items` of them) and
        tells the waits."""
        def keep(message):
            with self.arrived:
                self.got[name].extend(items(message))
                self.arrived.notify_all()
        return keep

    def node_done(self):
        """Whether every topic has the node's account of the last frame that
        it tracked: its floor_markers, and the pose with covariance, odometry
        and tf of the last frames that had them (each topic keeps its order,
        so all before them have come too)."""
        if not self.got["track"]:
            return False
        floor = self.got["floor"]
        placed = [f.header.stamp for f in floor if f.pose_found]
        tracked = [t.header.stamp for t in self.got["track"] if t.track_id != 0]
        needed = [("floor", [self.got["track"][-1].header.stamp]), ("cov", placed), ("odom", tracked),
                  ("tf", tracked)]
        return all(not stamps or any(m.header.stamp == stamps[-1] for m in self.got[name])
                   for name, stamps in needed)

    def play(self, ros_env, *args, frames):
        """Waits for the node's topics, plays `frames` frames, and waits for
        the node's account of the last one it answered."""
        # The node's topics and its tf: the stand-in's come with it.
        node_subs = self.subs[:4] + self.subs[-1:]
        assert wait_until(lambda: all(s.get_num_connections() > 0 for s in node_subs), 30)
        proc = subprocess.Popen(standin("--frames", str(frames), *args), env=ros_env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            proc.wait(60 + frames)
        finally:
            if proc.poll() is None:
                proc.kill()
        assert proc.returncode == 0, proc.stderr.read().decode(errors="replace")
        with self.arrived:
            assert self.arrived.wait_for(lambda: len(self.got["places"]) == len(self.got["truth"]) == frames, 10)
            # Until the last frame's account comes, or none has come for 3 s
            # (a slow node drops frames).
            last = self.got["places"][-1].header.stamp
            while not any(t.header.stamp == last for t in self.got["track"]):
                count = len(self.got["track"])
                if not self.arrived.wait_for(lambda: len(self.got["track"]) != count, 3):
                    break
            # The frame's other topics come on connections of their own.
            assert self.arrived.wait_for(self.node_done, 10), {n: len(m) for n, m in self.got.items()}
        for s in self.subs:
            s.unregister()
        self.frame = {t.header.stamp: k for k, t in enumerate(self.got["places"])}
        self.truths = {t.header.stamp: t for t in self.got["truth"]}
        return self

    def truth(self, stamp):
        t = self.truths[stamp]
        twist = t.twist.twist
        return (np.array([t.pose.pose.position.x, t.pose.pose.position.y, yaw(t.pose.pose)]),
                np.array([twist.linear.x, twist.linear.y, twist.angular.z]))

    def by_frame(self, name):
        return {self.frame[m.header.stamp]: m for m in self.got[name] if m.header.stamp in self.frame}


def pose_error(pose, truth):
    return np.array([pose.position.x - truth[0], pose.position.y - truth[1], wrap(yaw(pose) - truth[2])])


def mahalanobis(error, covariance):
    return float(error @ np.linalg.solve(covariance, error))


def assert_stamps_increase(messages):
    stamps = [m.header.stamp for m in messages]
    assert all(a < b for a, b in zip(stamps, stamps[1:])), stamps


@pytest.fixture(scope="module")
def turning(ros_env, workdir):
    """A pair that turns through +-180 degrees, 1 px of noise on each
    marker's centre: 15 s at 15 frames a second, at three times the scene's
    pace (up to 0.47 m/s and 0.56 rad/s)."""
    from conftest import Node
    node = Node(ros_env, workdir, ("__name:=tracking_turns", *TRACKING, "_pixel_sigma:=1.0"))
    try:
        run = Run().play(ros_env, "--marker-noise", "1.0", "--heading", "180", "--speed", "3", "--rate", "15",
                         "--seed", "5", frames=225)
    finally:
        assert node.stop() == 0, node.output()
    run.node_output = node.output()
    return run


def test_the_measured_pose_has_a_covariance_its_truth_keeps_to(turning):
    measured = turning.got["cov"]
    assert len(measured) >= 100, len(measured)
    inside = [mahalanobis(pose_error(m.pose.pose, turning.truth(m.header.stamp)[0])[:2],
                          planar(m.pose.covariance)[:2, :2]) <= CHI2_2_95 for m in measured]
    share = sum(inside) / len(inside)
    print(f"\nmeasured pose: truth inside its 95 % ellipse in {share:.1%} of {len(inside)} frames")
    assert 0.85 <= share <= 0.995
    c = np.array(measured[0].pose.covariance).reshape(6, 6)
    assert (np.diag(c)[2:5] == 1e6).all() and (np.diag(c) >= 1e-9).all()
    # Only for real measurements: the frames with both markers placed.
    placed = [f.header.stamp for f in turning.got["floor"] if f.pose_found]
    assert [m.header.stamp for m in measured] == placed


def test_the_filtered_pose_and_twist_keep_to_the_truth_through_the_turns(turning):
    odom = turning.got["odom"]
    tracks = turning.got["track"]
    assert len(odom) >= 100, len(odom)
    # One track through every turn across +-180, none lost for its heading.
    # The first second is left out: a node just started on a loaded machine
    # has once lost its first track there, before any turn.
    story = [(turning.frame.get(t.header.stamp), t.track_id, t.coasting, t.rejected) for t in tracks]
    settled = {t.track_id for t in tracks if turning.frame.get(t.header.stamp, 0) >= 15}
    assert len(settled) == 1 and 0 not in settled, (story, turning.node_output[-4000:])
    assert len(tracks) == len(turning.got["floor"])
    for name in ("cov", "odom", "track"):
        assert_stamps_increase(turning.got[name])
    assert all(o.header.frame_id == "base_footprint" and o.child_frame_id == "marker_pair" for o in odom)
    # tf carries the filtered pose, at each frame's stamp.
    broadcast = {t.header.stamp: t.transform for t in turning.got["tf"]}
    assert sorted(broadcast) == [o.header.stamp for o in odom]
    assert all(broadcast[o.header.stamp].translation.x == o.pose.pose.position.x
               and broadcast[o.header.stamp].rotation == o.pose.pose.orientation for o in odom)

    errors, inside, twist_errors, twists = [], [], [], []
    for o in odom:
        pose, velocity = turning.truth(o.header.stamp)
        error = pose_error(o.pose.pose, pose)
        errors.append(error)
        inside.append(mahalanobis(error, planar(o.pose.covariance)) <= CHI2_3_997)
        twist = o.twist.twist
        if turning.by_frame("track")[turning.frame[o.header.stamp]].age > 2.0:
            twist_errors.append(np.array([twist.linear.x, twist.linear.y, twist.angular.z]) - velocity)
            twists.append(velocity)
    share = sum(inside) / len(inside)
    rms = np.sqrt(np.mean(np.square(twist_errors), axis=0))
    truth_rms = np.sqrt(np.mean(np.square(twists), axis=0))
    # Over a second, the frames' noise averages out; a twist in the wrong
    # frame, or late, would not.
    seconds = [np.mean(twist_errors[i:i + 15], axis=0) for i in range(0, len(twist_errors) - 14, 15)]
    bias = np.sqrt(np.mean(np.square(seconds), axis=0))
    position = np.sqrt(np.mean(np.square(errors), axis=0))
    print(f"\nfiltered pose: truth inside its 99.7 % ellipsoid in {share:.1%} of {len(inside)} frames; "
          f"RMS error x {position[0] * 1000:.1f} mm, y {position[1] * 1000:.1f} mm, "
          f"heading {math.degrees(position[2]):.2f} deg")
    print(f"twist after 2 s: RMS error forward {rms[0]:.3f}, left {rms[1]:.3f} m/s, turn {rms[2]:.3f} rad/s "
          f"(truth's RMS {truth_rms[0]:.3f}, {truth_rms[1]:.3f} m/s, {truth_rms[2]:.3f} rad/s); "
          f"of 1 s means {bias[0]:.3f}, {bias[1]:.3f} m/s, {bias[2]:.3f} rad/s")
    assert share >= 0.9
    # Right in the pair's own frame: both of its axes carry the motion, and
    # each is followed to a fraction of its size.
    assert (truth_rms[:2] > 0.05).all()
    assert (rms[:2] < 0.35 * truth_rms[:2]).all(), (rms, truth_rms)
    assert (bias < 0.35 * truth_rms).all(), (bias, truth_rms)

    # The heading goes through +-180 and stays continuous there.
    headings = [yaw(o.pose.pose) for o in odom]
    assert max(headings) > 2.9 and min(headings) < -2.9
    assert max(abs(wrap(b - a)) for a, b in zip(headings, headings[1:])) < 0.2
    across = [e[2] for e, o in zip(errors, odom) if abs(turning.truth(o.header.stamp)[0][2]) > 2.9]
    assert across and math.sqrt(np.mean(np.square(across))) < 0.05


def test_a_still_pairs_filtered_place_is_nearer_the_truth_than_its_measurement(ros_env, workdir):
    """2 px of noise on each marker's centre, for 6 s."""
    from conftest import Node
    node = Node(ros_env, workdir, ("__name:=tracking_still", *TRACKING, "_pixel_sigma:=2.0"))
    try:
        run = Run().play(ros_env, "--marker-noise", "2.0", "--speed", "0", "--rate", "15", "--seed", "9", frames=90)
    finally:
        assert node.stop() == 0, node.output()
    odom, measured = run.by_frame("odom"), run.by_frame("cov")
    frames = [k for k in range(15, 90) if k in odom and k in measured]
    assert len(frames) >= 40, len(frames)

    def rms(messages):
        return math.sqrt(np.mean([np.sum(np.square(pose_error(messages[k].pose.pose,
                                                              run.truth(messages[k].header.stamp)[0])[:2]))
                                  for k in frames]))
    filtered, raw = rms(odom), rms(measured)
    print(f"\nstill pair: RMS place error filtered {filtered * 1000:.2f} mm, measured {raw * 1000:.2f} mm")
    assert filtered < raw


@pytest.fixture(scope="module")
def interrupted(ros_env, workdir):
    """A still pair with no noise but the rendering's: a larger red disc
    elsewhere for 5 frames, then red hidden for 10 frames (a dropout) and
    then for 30 (2 s: a loss). Noise would move the coasting pose by itself:
    the filter's velocity follows it (at the defaults and 15 frames a second,
    0.5 px of noise gives a still pair about 6 cm/s, 2 cm over 5 frames)."""
    from conftest import Node
    node = Node(ros_env, workdir, ("__name:=tracking_interrupted", *TRACKING, "_track_coast:=1.0",
                                   "_diagnostic_period:=0.5"))
    try:
        run = Run().play(ros_env, "--speed", "0", "--rate", "15",
                         "--distractor", "red:40-44:1.0,-0.4", "--hide", "red:80-89", "--hide", "red:130-159",
                         frames=200)
    finally:
        assert node.stop() == 0, node.output()
    return run


def test_a_dropout_coasts_on_the_same_track_and_a_loss_starts_a_new_one(interrupted):
    tracks, odom, measured = (interrupted.by_frame(n) for n in ("track", "odom", "cov"))
    before = max(k for k in tracks if k < 80)
    first = tracks[before].track_id
    assert first != 0
    coasted = [k for k in range(80, 90) if k in tracks]
    assert coasted, sorted(tracks)
    for k in coasted:
        assert tracks[k].track_id == first and tracks[k].coasting and k not in measured
        error = pose_error(odom[k].pose.pose, interrupted.truth(odom[k].header.stamp)[0])
        assert mahalanobis(error, planar(odom[k].pose.covariance)) <= CHI2_3_997
    # Frames 80 to 89 are hidden: the last of them answered is as long after
    # the last measured as their stamps say, whichever the node skipped.
    assert math.isnan(tracks[coasted[0]].innovation)
    measured_last = max(k for k in tracks if k < 80 and not tracks[k].coasting)
    since = (tracks[coasted[-1]].header.stamp - tracks[measured_last].header.stamp).to_sec()
    assert since > 0 and tracks[coasted[-1]].since_measured == pytest.approx(since, abs=1e-6)
    after = min(k for k in tracks if k >= 90 and not tracks[k].coasting)
    assert tracks[after].track_id == first

    lost = [k for k in range(130, 160) if k in tracks and tracks[k].track_id == 0]
    assert lost and not any(k in odom for k in lost)
    again = min(k for k in tracks if k >= 160 and tracks[k].track_id != 0)
    assert tracks[again].track_id == first + 1 and tracks[again].age == 0
    print(f"\ndropout of 10 frames: coasted on track {first}, up to {tracks[coasted[-1]].since_measured:.2f} s; "
          f"lost after {lost[0] - 130} hidden frames, then track {tracks[again].track_id}")


def test_a_larger_red_disc_elsewhere_neither_moves_nor_breaks_the_track(interrupted):
    tracks, odom = interrupted.by_frame("track"), interrupted.by_frame("odom")
    before = max(k for k in odom if k < 40)
    distracted = [k for k in range(40, 45) if k in tracks]
    assert distracted
    assert all(tracks[k].rejected and tracks[k].track_id == tracks[before].track_id for k in distracted)
    assert tracks[distracted[-1]].rejected_total - tracks[before].rejected_total == len(distracted)

    def place(k):
        return np.array([odom[k].pose.pose.position.x, odom[k].pose.pose.position.y])
    moved = max(np.linalg.norm(place(k) - place(before)) for k in distracted)
    speed = math.hypot(odom[before].twist.twist.linear.x, odom[before].twist.twist.linear.y)
    print(f"\nlarger red disc for 5 frames: all refused, the filtered place moved {moved * 1000:.2f} mm "
          f"(its speed before {speed * 1000:.1f} mm/s)")
    assert moved < 0.02


def test_diagnostics_tell_the_track(interrupted):
    """Each status tells the track as of the latest frame tracked before it,
    and the mean NIS and share refused of the measurements since the status
    before: a listener of pair_track finds that frame by its track and age,
    and works both out from the frames in between (those measured are those
    on pair_pose_cov). Numbers come as text to 6 significant digits."""
    statuses = [s for a in interrupted.got["diagnostics"] for s in a.status
                if s.name == "tracking_interrupted: frames" and s.values]
    told = [{v.key: v.value for v in s.values} for s in statuses]
    tracks = interrupted.got["track"]
    measured = {m.header.stamp for m in interrupted.got["cov"]}

    def latest(v):
        """Where in pair_track the frame a status tells of is; None while
        there is no track."""
        if v["track id"] == "0":
            return None
        age = float(v["track age (s)"])
        found = [k for k, t in enumerate(tracks)
                 if str(t.track_id) == v["track id"] and abs(t.age - age) <= 1e-5 * max(1.0, age)]
        assert len(found) == 1, (v, found)
        return found[0]

    def mean_or_none(numbers):
        return sum(numbers) / len(numbers) if numbers else None

    def told_number(v, key):
        return None if v[key] == "none" else float(v[key])

    frames = [latest(v) for v in told]
    for v, k in zip(told, frames):
        if k is not None:
            assert v["track coasting"] == str(tracks[k].coasting), (v, tracks[k])
    checked = []
    for (a, ka), (b, kb) in zip(zip(told, frames), zip(told[1:], frames[1:])):
        if ka is None or kb is None:
            continue
        period = [t for t in tracks[ka + 1:kb + 1] if t.header.stamp in measured]
        nis = mean_or_none([t.innovation for t in period if math.isfinite(t.innovation)])
        share = mean_or_none([float(t.rejected) for t in period])
        for key, expected in (("track mean innovation (NIS) in the period", nis),
                              ("share of measurements rejected in the period", share)):
            got = told_number(b, key)
            assert (got is None) == (expected is None) and (
                got is None or got == pytest.approx(expected, rel=1e-5, abs=1e-9)), (key, b, period)
        checked.append((nis, share))
    # What the run holds: the first track, a loss, the next; a refused
    # measurement (the larger disc), a coasting track (the dropout).
    ids = [v["track id"] for v in told]
    first = next(i for i in ids if i != "0")
    assert {first, "0", str(int(first) + 1)} <= set(ids) <= {"0", first, str(int(first) + 1)}, ids
    assert any(share and share > 0 for _, share in checked), checked
    assert any(nis is not None for nis, _ in checked), checked
    assert any(v.get("track coasting") == "True" for v in told), told


@pytest.mark.parametrize("args,advertised", [
    ((), ()),
    (NODE_ARGS, ("/pair_pose_cov", "/tf")),
    (TRACKING, NEW_TOPICS + ("/tf",)),
    (TRACKING + ("_pair_tf:=false",), NEW_TOPICS),
], ids=["no floor", "floor", "floor and tracking", "tracking without tf"])
def test_the_new_topics_come_only_with_the_floor_and_tracking(start_node, args, advertised):
    import rosgraph
    import rospy
    from sensor_msgs.msg import Image
    name = "tracking_topics_" + str(len(args))
    start_node(f"__name:={name}", "_on_arrival:=true", *args[1:])
    pub = rospy.Publisher("/gscam/image_raw", Image, queue_size=1)
    try:
        assert wait_until(lambda: pub.get_num_connections() > 0, 30)
        publishers, subscribers, _ = rosgraph.Master("/tandrik_test").getSystemState()
        mine = [t for t, nodes in publishers if "/" + name in nodes and t in NEW_TOPICS + ("/tf",)]
        assert sorted(mine) == sorted(advertised)
        if not args:
            assert [t for t, nodes in subscribers if "/" + name in nodes] == ["/gscam/image_raw"]
    finally:
        pub.unregister()


def test_through_a_homography_the_covariance_is_the_pixel_noise_scaled(start_node):
    """1 cm a pixel: each marker's place has variance (0.01 sigma)^2 + f^2 on
    each axis, the midpoint a half of that, the heading twice it over the
    markers' distance squared."""
    import queue
    import rospy
    from geometry_msgs.msg import PoseWithCovarianceStamped
    from sensor_msgs.msg import Image
    start_node("__name:=tracking_homography", *NODE_ARGS[:4], "_floor_homography:=[0.01, 0, 0, 0, 0.01, 0, 0, 0, 1]",
               "_pixel_sigma:=2.0", "_floor_sigma:=0.01")
    got = queue.Queue()
    sub = rospy.Subscriber("/pair_pose_cov", PoseWithCovarianceStamped, got.put)
    pub = rospy.Publisher("/gscam/image_raw", Image, queue_size=1)
    try:
        assert wait_until(lambda: pub.get_num_connections() > 0 and sub.get_num_connections() > 0, 30)
        message = image_message(scene(green=(100, 200, 40), red=(400, 100, 30)))
        message.header.stamp = rospy.Time(5)
        pub.publish(message)
        cov = got.get(timeout=10)
    finally:
        sub.unregister()
        pub.unregister()
    marker = (0.01 * 2.0) ** 2 + 0.01 ** 2
    d = np.subtract((100 + 19.5, 200 + 19.5), (400 + 14.5, 100 + 14.5)) * 0.01
    c = planar(cov.pose.covariance)
    assert c == pytest.approx(np.diag([marker / 2, marker / 2, 2 * marker / d.dot(d)]), abs=1e-12)
    assert cov.header.stamp == rospy.Time(5) and cov.header.frame_id == "base_footprint"


class HomographyTracker:
    """The node placing through a homography of 1 cm a pixel and tracking,
    fed frames one at a time: each waits for its floor_markers."""

    HOMOGRAPHY = "_floor_homography:=[0.01, 0, 0, 0, 0.01, 0, 0, 0, 1]"

    def __init__(self, start_node, name, *args):
        import queue
        import rospy
        from geometry_msgs.msg import PoseWithCovarianceStamped
        from nav_msgs.msg import Odometry
        from sensor_msgs.msg import Image
        from tandrik.msg import FloorMarkerPair, PairTrack
        self.node = start_node(f"__name:={name}", *TRACKING[:4], self.HOMOGRAPHY, "_pair_frame:=marker_pair",
                               "_track:=true", "_pixel_sigma:=2.0", "_floor_sigma:=0.01", *args)
        self.got = {name: queue.Queue() for name in ("floor", "cov", "odom", "track")}
        self.subs = [rospy.Subscriber(topic, kind, self.got[name].put, queue_size=100) for topic, kind, name in (
            ("/floor_markers", FloorMarkerPair, "floor"), ("/pair_pose_cov", PoseWithCovarianceStamped, "cov"),
            ("/pair_odom", Odometry, "odom"), ("/pair_track", PairTrack, "track"))]
        self.pub = rospy.Publisher("/gscam/image_raw", Image, queue_size=10)
        assert wait_until(lambda: self.pub.get_num_connections() > 0
                          and all(s.get_num_connections() > 0 for s in self.subs), 30)

    def send(self, stamp, red=True):
        import rospy
        message = image_message(scene(green=(100, 200, 40), red=(400, 100, 30) if red else None))
        message.header.stamp = rospy.Time(stamp)
        self.pub.publish(message)
        floor = self.got["floor"].get(timeout=10)
        assert floor.header.stamp == rospy.Time(stamp) and floor.pose_found == red
        return floor

    def next(self, name):
        return self.got[name].get(timeout=10)

    def close(self):
        for s in self.subs:
            s.unregister()
        self.pub.unregister()


# Frames fed in the order given: those stamped as, or less than a quarter
# second (or the coasting time, if shorter) before, the last one tracked are
# skipped while the track goes on; a longer step back begins a new track.
# Each row: extra parameters; the stamps sent, the last one tracked as a
# sentinel; the tracked (stamp, track) in order; the stamp named by the one
# "not tracked" warning; how many "Time went back" warnings (once in 5 s at
# most, as the node's other warnings).
@pytest.mark.parametrize("name,args,stamps,tracked,skipped,went_back", [
    ("repeated", (), (1.0, 1.1, 1.2, 1.2, 1.3), [(1.0, 1), (1.1, 1), (1.2, 1), (1.3, 1)], "1.200000", 0),
    ("swapped", (), (1.0, 1.1, 1.3, 1.2, 1.4, 1.6, 1.5, 1.7),
     [(1.0, 1), (1.1, 1), (1.3, 1), (1.4, 1), (1.6, 1), (1.7, 1)], "1.200000", 0),
    ("falling", (), (2.0, 1.95, 1.9, 1.85, 1.8, 2.1), [(2.0, 1), (2.1, 1)], "1.950000", 0),
    ("went_back", (), (5.0, 5.1, 4.95, 3.0, 3.1, 1.0, 1.1),
     [(5.0, 1), (5.1, 1), (3.0, 2), (3.1, 2), (1.0, 3), (1.1, 3)], "4.950000", 1),
    ("long_coast", ("_track_coast:=10",), (5.0, 5.1, 4.95, 3.0, 3.1),
     [(5.0, 1), (5.1, 1), (3.0, 2), (3.1, 2)], "4.950000", 1),
], ids=["a repeated stamp", "pairs of stamps swapped", "falling stamps", "time went back twice",
        "a recording looped within a long coasting time"])
def test_a_frame_out_of_order_is_skipped_and_time_that_went_back_begins_a_new_track(start_node, name, args, stamps,
                                                                                    tracked, skipped, went_back):
    import rospy
    tracker = HomographyTracker(start_node, "tracking_" + name, *args)
    try:
        for stamp in stamps:
            tracker.send(stamp)
        # Each topic keeps its order: by the account of the last frame
        # tracked (the sentinel, sent last), any of a skipped frame has come
        # before it.
        tracks = [tracker.next("track") for _ in tracked]
    finally:
        tracker.close()
    assert [(t.header.stamp, t.track_id) for t in tracks] == [(rospy.Time(s), i) for s, i in tracked]
    assert tracker.got["track"].empty()
    begun = {}
    for (stamp, track), t in zip(tracked, tracks):
        begun.setdefault(track, stamp)
        assert t.age == pytest.approx(stamp - begun[track], abs=1e-6) and not t.rejected, t
    lines = tracker.node.lines()
    not_tracked = [line for line in lines if "not after the one before it, is not tracked" in line]
    assert len(not_tracked) == 1 and f"A frame stamped {skipped} s" in not_tracked[0], lines
    assert len([line for line in lines if "Time went back" in line]) == went_back, lines


@pytest.mark.parametrize("sigma", [0.0, 5.0])
def test_the_yaw_acceleration_sigma_widens_the_coasting_heading(start_node, sigma):
    """A track started from one measured pose, its turn rate unknown by 2
    rad/s: dt (0.4 s) on, coasting, its heading's variance has grown by
    dt^2 2^2 + sigma^2 dt^3 / 3 and its turn rate's by sigma^2 dt, the
    constant turn rate's white noise."""
    tracker = HomographyTracker(start_node, "tracking_yaw_sigma", f"_track_yaw_accel_sigma:={sigma}")
    try:
        start = tracker.send(3.0).header.stamp
        measured = planar(tracker.next("cov").pose.covariance)[2, 2]
        assert planar(tracker.next("odom").pose.covariance)[2, 2] == pytest.approx(measured, rel=1e-9)
        dt = (tracker.send(3.4, red=False).header.stamp - start).to_sec()
        assert tracker.next("track").track_id == 1 and tracker.next("track").coasting
        coasting = tracker.next("odom")
    finally:
        tracker.close()
    assert dt == pytest.approx(0.4, abs=1e-8)
    assert planar(coasting.pose.covariance)[2, 2] == pytest.approx(
        measured + dt ** 2 * 4 + sigma ** 2 * dt ** 3 / 3, rel=1e-9)
    assert coasting.twist.covariance[35] == pytest.approx(4 + sigma ** 2 * dt, rel=1e-9)
