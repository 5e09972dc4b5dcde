"""Six robots on one camera, on a real graph: the node started from
config/robots.yaml beside the camera stand-in's robots scene, 10 s at 30
frames a second with 0.3 px of noise on every marker's centre, its robots
paired with the stand-in's truth by stamp. Only the frames the node
answered are judged (a loaded machine makes it drop some). Each figure is
printed (pytest -s shows them)."""
import math
import os
import subprocess
import sys
import threading

import numpy as np
import pytest

from conftest import REPO, SCRIPTS, Node, build_tree_env, wait_until

FRAMES = 300
NOISE = 0.3
CHI2_3_997 = 14.16      # chi-square's 99.7 % for three degrees of freedom
NAMES = ("alpha", "bravo", "charlie", "delta", "echo", "foxtrot")
TWINS = ("echo", "foxtrot")


def yaw(pose):
    return 2 * math.atan2(pose.orientation.z, pose.orientation.w)


def planar(covariance):
    """The (x, y, yaw) block of a 6x6 row-major covariance."""
    c = np.array(covariance).reshape(6, 6)
    return c[np.ix_([0, 1, 5], [0, 1, 5])]


def pose_error(robot, truth):
    a, b = robot.pose.pose, truth.pose.pose
    return np.array([a.position.x - b.position.x, a.position.y - b.position.y,
                     math.remainder(yaw(a) - yaw(b), 2 * math.pi)])


def twist(robot):
    t = robot.twist.twist
    return np.array([t.linear.x, t.linear.y, t.angular.z])


def twist_sigmas(robot):
    c = np.array(robot.twist.covariance).reshape(6, 6)
    return np.sqrt(np.diag(c)[[0, 1, 5]])


class Arena:
    """The node's robots and the truth, each in the order they came; the
    node's frames looked up by stamp."""

    def __init__(self):
        import rospy
        from tandrik.msg import RobotArray
        self.got = {"robots": [], "truth": []}
        self.arrived = threading.Condition()
        self.subs = [rospy.Subscriber(topic, RobotArray, self.keeper(name), queue_size=1000)
                     for topic, name in (("/robots", "robots"), ("/camera_standin/robot_truth", "truth"))]

    def keeper(self, name):
        def keep(message):
            with self.arrived:
                self.got[name].append(message)
                self.arrived.notify_all()
        return keep

    def play(self, ros_env):
        """Plays FRAMES frames once the node listens, and waits for the
        node's account of the last frame, or until none has come for 3 s."""
        import rosgraph
        master = rosgraph.Master("/tandrik_test")
        assert wait_until(lambda: self.subs[0].get_num_connections() > 0 and any(
            topic == "/gscam/image_raw" and "/robot_arena" in nodes
            for topic, nodes in master.getSystemState()[1]), 30)
        proc = subprocess.Popen([sys.executable, os.path.join(SCRIPTS, "camera_standin.py"), "--robots",
                                 "--floor-frame", "arena", "--truth", "--marker-noise", str(NOISE),
                                 "--frames", str(FRAMES)],
                                env=build_tree_env(ros_env), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            proc.wait(60 + FRAMES)
        finally:
            if proc.poll() is None:
                proc.kill()
        assert proc.returncode == 0, proc.stderr.read().decode(errors="replace")
        with self.arrived:
            assert self.arrived.wait_for(lambda: len(self.got["truth"]) == FRAMES, 10)
            last = self.got["truth"][-1].header.stamp
            while not any(r.header.stamp == last for r in self.got["robots"]):
                count = len(self.got["robots"])
                if not self.arrived.wait_for(lambda: len(self.got["robots"]) != count, 3):
                    break
        for sub in self.subs:
            sub.unregister()
        self.frame = {t.header.stamp: k for k, t in enumerate(self.got["truth"])}
        self.truth = {t.header.stamp: t for t in self.got["truth"]}
        # The node's frames of this run, in the order answered.
        self.answered = [r for r in self.got["robots"] if r.header.stamp in self.frame]
        return self

    def nearest_twin(self, robot, stamp):
        """The truth's twin nearest a robot of the node's in the frame of `stamp`."""
        truths = self.truth[stamp].robots
        return min(TWINS, key=lambda twin: math.hypot(
            robot.pose.pose.position.x - truths[NAMES.index(twin)].pose.pose.position.x,
            robot.pose.pose.position.y - truths[NAMES.index(twin)].pose.pose.position.y))

    def truth_name(self, name):
        """The truth's robot that the node's robot `name` is: itself, or for
        a twin, the truth's twin nearest it when the node first tracked it
        (twins are named when first seen, either way round)."""
        if name not in TWINS:
            return name
        i = NAMES.index(name)
        first = next(r for r in self.answered if r.robots[i].track_id)
        return self.nearest_twin(first.robots[i], first.header.stamp)

    def story(self, name):
        """[(frame, the node's entry, the truth's)] of one robot, over the
        frames answered."""
        i, j = NAMES.index(name), NAMES.index(self.truth_name(name))
        return [(self.frame[r.header.stamp], r.robots[i], self.truth[r.header.stamp].robots[j])
                for r in self.answered]


@pytest.fixture(scope="module")
def arena(ros_env, workdir):
    """The node as a user starts it: the file loaded as its parameters with
    rosparam, the node beside it (no windows, no console line a frame)."""
    subprocess.run(["rosparam", "load", os.path.join(REPO, "config", "robots.yaml"), "/robot_arena"],
                   env=ros_env, check=True, timeout=60)
    node = Node(ros_env, workdir, ("__name:=robot_arena", "_show_windows:=false", "_console_lines:=false"))
    try:
        run = Arena().play(ros_env)
    finally:
        assert node.stop() == 0, node.output()
    run.node_output = node.output()
    print(f"\nthe node answered {len(run.answered)} of {FRAMES} frames")
    return run


def test_every_frame_answered_holds_every_robot_in_order(arena):
    """At least 2 s of the 10 answered, for the figures to mean something:
    the sanitizers' build answers about half the frames, fewer on a loaded
    machine."""
    assert len(arena.answered) >= FRAMES // 5, (len(arena.answered), arena.node_output[-3000:])
    stamps = [r.header.stamp for r in arena.answered]
    assert all(a < b for a, b in zip(stamps, stamps[1:]))
    for r in arena.answered:
        assert r.header.frame_id == "arena" and tuple(e.name for e in r.robots) == NAMES


@pytest.mark.parametrize("name", NAMES)
def test_each_robot_is_measured_and_placed_to_the_truth_within_its_covariance(arena, name):
    """Measured in 95 % of the frames whose truth shows both its markers.
    While tracked: a median error of 5 mm and 1 degree at most; the truth
    inside the 99.7 % ellipsoid of the pose's covariance in 90 % of the
    frames; and that covariance not inflated: a consistent one gives a
    median NEES of 2.37 (chi-square's, 3 dof), one k times too large 2.37 / k.
    The robots' medians run from 2.1 to 2.7 (300 frames each); the floor,
    1.5, refuses a covariance 1.6 times too large for a robot at 2.37, and
    twice too large for every one of them, and leaves room for a run of
    half the frames (the sanitizers' build)."""
    story = arena.story(name)
    shown = [(k, robot) for k, robot, truth in story if truth.measured]
    assert len(shown) >= 30, len(shown)
    measured = sum(robot.measured for _, robot in shown) / len(shown)
    tracked = [(k, robot, truth) for k, robot, truth in story if robot.track_id != 0]
    errors = np.array([pose_error(robot, truth) for _, robot, truth in tracked])
    nees = np.array([e @ np.linalg.solve(planar(robot.pose.covariance), e)
                     for e, (_, robot, _) in zip(errors, tracked)])
    place = np.median(np.hypot(errors[:, 0], errors[:, 1]))
    heading = math.degrees(np.median(np.abs(errors[:, 2])))
    inside = np.mean(nees <= CHI2_3_997)
    print(f"\n{name}: measured in {measured:.1%} of {len(shown)} frames showing it; tracked in {len(tracked)}: "
          f"median error {place * 1000:.2f} mm, {heading:.3f} deg; truth inside the 99.7 % ellipsoid in "
          f"{inside:.1%}, median NEES {np.median(nees):.2f}")
    assert measured >= 0.95
    assert place <= 0.005 and heading <= 1.0
    assert inside >= 0.9
    assert np.median(nees) >= 1.5


def track_ids(story):
    return [robot.track_id for _, robot, _ in story]


@pytest.mark.parametrize("name", ("alpha", "bravo", "charlie"))
def test_a_colour_named_robot_keeps_one_track(arena, name):
    ids = track_ids(arena.story(name))
    first = next(i for i in ids if i)
    assert ids[ids.index(first):] == [first] * (len(ids) - ids.index(first)), ids


def test_track_ids_are_never_shared(arena):
    ids = [set(track_ids(arena.story(name))) - {0} for name in NAMES]
    assert sum(len(i) for i in ids) == len(set().union(*ids)), ids


def markers_of(truth, spacing):
    """A truth's front and back marker on the floor, `spacing` apart along
    its heading about its midpoint."""
    pose = truth.pose.pose
    half = spacing / 2 * np.array([math.cos(yaw(pose)), math.sin(yaw(pose))])
    middle = np.array([pose.position.x, pose.position.y])
    return middle + half, middle - half


def mistakable(truths, spacing=0.10):
    """Whether the twins stand so that the other pairing fits their spacing
    too: each one's front within 2 mm (3 of the measured distance's standard
    deviations) of `spacing` from the other's back, both ways round."""
    (front_a, back_a), (front_b, back_b) = (markers_of(truths[NAMES.index(n)], spacing) for n in TWINS)
    return all(abs(math.dist(front, back) - spacing) < 0.002 for front, back in ((front_a, back_b), (front_b, back_a)))


def test_the_twins_keep_their_names_through_passing(arena):
    """Each twin's name goes to the truth's twin nearest it at first sight
    (the two names to the two twins), and stays with it, on one track: it
    is the nearest in every frame after, the twins passing within 0.2 m,
    and the markers it takes are that twin's, where the truth drew them
    (within half a pixel: the rendering moves a centroid by 0.17 px at
    most). They pass so close that for a while the other pairing of their
    markers fits their spacing as well as their own: there only their
    tracks tell them apart, and each twin is measured in 95 % of those
    frames."""
    closest = min(math.dist(*[(t.pose.pose.position.x, t.pose.pose.position.y) for t in
                              (arena.truth[r.header.stamp].robots[NAMES.index(n)] for n in TWINS)])
                  for r in arena.answered)
    assert closest < 0.2, closest
    named = {name: arena.truth_name(name) for name in TWINS}
    crossing = [r for r in arena.answered if mistakable(arena.truth[r.header.stamp].robots)]
    print(f"\ntwins named {named}; they passed {closest:.3f} m apart; the other pairing fitted in "
          f"{len(crossing)} frames answered")
    assert sorted(named.values()) == sorted(TWINS)
    assert len(crossing) >= 5
    for name in TWINS:
        assert sum(r.robots[NAMES.index(name)].measured for r in crossing) >= 0.95 * len(crossing), name
    for name in TWINS:
        i = NAMES.index(name)
        ids = [r.robots[i].track_id for r in arena.answered]
        first = next(i for i in ids if i)
        assert ids[ids.index(first):] == [first] * (len(ids) - ids.index(first)), (name, ids)
        followed = [arena.nearest_twin(r.robots[i], r.header.stamp) for r in arena.answered if r.robots[i].track_id]
        assert followed == [named[name]] * len(followed), (name, followed)
        for k, robot, truth in arena.story(name):
            for taken, drawn in ((robot.front, truth.front), (robot.back, truth.back)):
                if robot.measured:
                    assert taken.colour == drawn.colour and math.hypot(
                        taken.column - drawn.column, taken.row - drawn.row) < 0.5, (name, k, taken, drawn)


def test_a_robot_out_of_view_coasts_is_lost_and_comes_back_under_a_new_track(arena):
    """Delta, out of view for about 2 s: its track coasts, ends (track 0:
    no pose, no track, while its markers are not both in view), and a new
    one begins when it is back."""
    story = arena.story("delta")
    states = [("lost" if not robot.track_id else "coasting" if robot.coasting else "tracked", robot.track_id)
              for _, robot, _ in story]
    # Runs of one state and id, in order, from the first track on.
    states = states[next(i for i, (_, track) in enumerate(states) if track):]
    runs = [state for i, state in enumerate(states) if i == 0 or state != states[i - 1]]
    first = runs[0][1]
    assert ("lost", 0) in runs, runs
    lost = runs.index(("lost", 0))
    assert runs[lost - 1] == ("coasting", first), runs
    again = runs[lost + 1]
    assert again[0] == "tracked" and again[1] not in (0, first), runs
    assert not any(truth.measured for _, robot, truth in story if robot.track_id == 0)
    print(f"\ndelta: {runs}")


@pytest.mark.parametrize("name", NAMES)
def test_the_twist_is_right_in_each_robots_own_frame(arena, name):
    """Against the truth's twist (forward, left, turn rate) once the track
    is 1 s old: each component's error within 3 of the filter's own
    standard deviations in 90 % of the frames. Those are wide (the filter's
    white-noise acceleration, 0.5 m/s^2, is twice what these robots do), as
    wide as a slow robot's speed: so also the errors' RMS, of the velocity
    and of the turn rate, half the truth's at most. A twist of the floor
    frame's axes is off by about 1.4 times the velocity over the headings,
    a still or a turned one by once or twice it."""
    story = [(robot, truth) for _, robot, truth in arena.story(name) if robot.track_id and robot.age > 1.0]
    assert len(story) >= 30, len(story)
    errors = np.array([twist(robot) - twist(truth) for robot, truth in story])
    truths = np.array([twist(truth) for _, truth in story])
    sigmas = np.array([twist_sigmas(robot) for robot, _ in story])
    within = np.mean(np.abs(errors) <= 3 * sigmas, axis=0)

    def rms(values):
        return math.sqrt(np.mean(np.sum(np.square(values), axis=1)))
    velocity, turn = rms(errors[:, :2]) / rms(truths[:, :2]), rms(errors[:, 2:]) / rms(truths[:, 2:])
    print(f"\n{name}: twist within 3 sigma in {within[0]:.1%}, {within[1]:.1%}, {within[2]:.1%} (median sigma "
          f"{np.median(sigmas, axis=0).round(3)}); RMS error {velocity:.1%} of the velocity's, {turn:.1%} of the "
          f"turn rate's")
    assert (within >= 0.9).all()
    assert velocity <= 0.5 and turn <= 0.5
