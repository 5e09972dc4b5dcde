#!/usr/bin/python3
"""Prints each position report of pos_points in a readable form:
"red (60, 500)  green (-540, 10)", with "not found" for a missing marker.

With --floor, prints each frame's markers with their places on the floor
and the pair's heading, from markers and floor_markers matched by stamp:
"red (60, 500) at (1.23, -0.31) m  green (-540, 10) at (1.40, 0.05) m  heading 64.3°".
With --track as well, each line ends with the tracked pair's speed and turn
rate, from pair_track and pair_odom: "...  speed 0.23 m/s  turn -12.5°/s",
"(coasting)" after it while no measurement is used, or "not tracked".

With --blobs, prints each frame's blobs instead, every colour class's
centres, largest first: "green (168, 76) (360, 891)  red (610, 201)", or
"no blobs".

With --robots, prints a line for each robot of each frame of robots, in
columns: its name, its track (its id, "coasting" while no measurement is
used) or "lost", its place in metres and heading, and its speed and turn
rate:
"alpha  track 3             x   0.52 m  y   1.10 m  heading  -90.0°  speed 0.23 m/s  turn  -12.5°/s".
A name is shown with its unprintable characters escaped ("a\\nb"), and cut
to 32 characters; a number too large for its column in the exponent's form.
"""
import argparse
import math
import sys
import threading

SENTINEL = -5000.0


def describe(data):
    if len(data) != 6:
        return f"malformed report {list(data)}"
    parts = []
    for name, x, y in (("red", data[0], data[1]), ("green", data[3], data[4])):
        if x == SENTINEL and y == SENTINEL:
            parts.append(f"{name} not found")
        else:
            parts.append(f"{name} ({x:.0f}, {y:.0f})")
    return "  ".join(parts)


def describe_on_floor(markers, floor):
    """One frame's tandrik/MarkerPair and tandrik/FloorMarkerPair, in a line."""
    parts = []
    for name, seen, placed in (("red", markers.red, floor.red), ("green", markers.green, floor.green)):
        if not seen.found:
            parts.append(f"{name} not found")
        elif placed.found:
            parts.append(f"{name} ({seen.x:.0f}, {seen.y:.0f}) at ({placed.point.x:.2f}, {placed.point.y:.2f}) m")
        else:
            parts.append(f"{name} ({seen.x:.0f}, {seen.y:.0f}) {placed.why_not}")
    if floor.pose_found:
        parts.append(f"heading {math.degrees(floor.pose.theta):.1f}°")
    return "  ".join(parts)


def describe_track(track, odom):
    """One frame's tandrik/PairTrack and, while a track lives, its
    nav_msgs/Odometry (twist in the pair's frame), in a line's end."""
    if track.track_id == 0:
        return "not tracked"
    twist = odom.twist.twist
    speed = math.hypot(twist.linear.x, twist.linear.y)
    text = f"speed {speed:.2f} m/s  turn {math.degrees(twist.angular.z):.1f}°/s"
    return text + " (coasting)" if track.coasting else text


def describe_blobs(blobs):
    """A tandrik/BlobArray's blobs in a line, each class's centres together
    in the order they come."""
    if not blobs:
        return "no blobs"
    parts = []
    for blob in blobs:
        centre = f"({blob.column:.0f}, {blob.row:.0f})"
        if parts and parts[-1][0] == blob.colour:
            parts[-1][1].append(centre)
        else:
            parts.append((blob.colour, [centre]))
    return "  ".join(f"{colour} {' '.join(centres)}" for colour, centres in parts)


def yaw_of(q):
    """The rotation about z of a quaternion (x, y, z, w), in (-pi, pi]:
    tf.transformations.euler_from_quaternion's yaw, written out."""
    return math.atan2(2.0 * (q.w * q.z + q.x * q.y), 1.0 - 2.0 * (q.y * q.y + q.z * q.z))


# The widest a name is shown: a longer one is cut, with an ellipsis.
NAME_COLUMN = 32


def shown_name(name):
    """A robot's name as a line can show it: every character that is not
    printable (controls, escapes to the terminal, line separators, the
    bidirectional controls: str.isprintable) written as Python escapes it,
    and cut to NAME_COLUMN characters."""
    text = "".join(c if c.isprintable() else c.encode("unicode_escape").decode("ascii") for c in name)
    return text if len(text) <= NAME_COLUMN else text[:NAME_COLUMN - 1] + "…"


def number(value, width, decimals):
    """`value` in `width` characters with `decimals` decimals, as "%*.*f";
    in the exponent's form where that would run longer, so that no number
    pushes the columns after it."""
    text = f"{value:{width}.{decimals}f}"
    return text if len(text) <= width else f"{value:{width}.1e}"


def describe_robot(robot, name_width):
    """A tandrik/Robot in a line, its name padded to `name_width` so that
    the columns of every robot's line line up."""
    name = shown_name(robot.name).ljust(name_width)
    if robot.track_id == 0:
        return f"{name}  lost"
    state = f"track {robot.track_id}" + (" coasting" if robot.coasting else "")
    place, twist = robot.pose.pose, robot.twist.twist
    speed = math.hypot(twist.linear.x, twist.linear.y)
    return (f"{name}  {state:<18}  x {number(place.position.x, 6, 2)} m  y {number(place.position.y, 6, 2)} m  "
            f"heading {math.degrees(yaw_of(place.orientation)):6.1f}°  speed {number(speed, 4, 2)} m/s  "
            f"turn {number(math.degrees(twist.angular.z), 6, 1)}°/s")


def describe_robots(robots):
    """A tandrik/RobotArray's robots, a line each, in the order they come."""
    name_width = max((len(shown_name(robot.name)) for robot in robots), default=0)
    return [describe_robot(robot, name_width) for robot in robots]


def print_robots(msg):
    lines = describe_robots(msg.robots)
    if lines:
        print("\n".join(lines), flush=True)


class FloorPrinter:
    """Matches a frame's messages by stamp, markers and floor_markers, and
    with `track` pair_track and pair_odom too: each topic has its own thread
    here, so that they may come in any order. A frame's line is written once
    all of its messages are in."""

    def __init__(self, write=print, track=False):
        self.frames = {}
        self.write = write
        self.track = track
        self.lock = threading.Lock()

    def _add(self, kind, msg):
        with self.lock:
            frame = self.frames.setdefault(msg.header.stamp, {})
            frame[kind] = msg
            while len(self.frames) > 30:
                self.frames.pop(next(iter(self.frames)))
            if not self._complete(frame):
                return
            del self.frames[msg.header.stamp]
        line = describe_on_floor(frame["markers"], frame["floor"])
        if self.track:
            line += "  " + describe_track(frame["track"], frame.get("odom"))
        self.write(line)

    def _complete(self, frame):
        if "markers" not in frame or "floor" not in frame:
            return False
        if not self.track:
            return True
        return "track" in frame and (frame["track"].track_id == 0 or "odom" in frame)

    def on_markers(self, msg):
        self._add("markers", msg)

    def on_floor(self, msg):
        self._add("floor", msg)

    def on_track(self, msg):
        self._add("track", msg)

    def on_odom(self, msg):
        self._add("odom", msg)


def main():
    import rospy
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--floor", action="store_true", help="print the places on the floor and the heading")
    parser.add_argument("--track", action="store_true",
                        help="with --floor: the tracked pair's speed and turn rate as well (the node's ~track)")
    parser.add_argument("--blobs", action="store_true", help="print every blob of every colour class instead")
    parser.add_argument("--robots", action="store_true",
                        help="print every robot of robots instead, a line each (the node's ~robots)")
    args = parser.parse_args(rospy.myargv()[1:])
    rospy.init_node("report_printer", anonymous=True)
    if args.robots:
        from tandrik.msg import RobotArray
        rospy.Subscriber("robots", RobotArray, print_robots, queue_size=100)
    elif args.blobs:
        from tandrik.msg import BlobArray
        rospy.Subscriber("blobs", BlobArray, lambda msg: print(describe_blobs(msg.blobs), flush=True),
                         queue_size=100)
    elif args.floor:
        from tandrik.msg import FloorMarkerPair, MarkerPair
        printer = FloorPrinter(lambda line: print(line, flush=True), track=args.track)
        rospy.Subscriber("markers", MarkerPair, printer.on_markers, queue_size=100)
        rospy.Subscriber("floor_markers", FloorMarkerPair, printer.on_floor, queue_size=100)
        if args.track:
            from nav_msgs.msg import Odometry
            from tandrik.msg import PairTrack
            rospy.Subscriber("pair_track", PairTrack, printer.on_track, queue_size=100)
            rospy.Subscriber("pair_odom", Odometry, printer.on_odom, queue_size=100)
    else:
        from std_msgs.msg import Float32MultiArray
        rospy.Subscriber("pos_points", Float32MultiArray,
                         lambda msg: print(describe(msg.data), flush=True), queue_size=100)
    rospy.spin()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
    sys.exit(0)
