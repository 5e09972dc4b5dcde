#!/usr/bin/python3
"""Prints each position report of pos_points in a readable form:
"red (60, 500)  green (-540, 10)", with "not found" for a missing marker.

With --floor, prints each frame's markers with their places on the floor
and the pair's heading, from markers and floor_markers matched by stamp:
"red (60, 500) at (1.23, -0.31) m  green (-540, 10) at (1.40, 0.05) m  heading 64.3°".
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


class FloorPrinter:
    """Matches markers and floor_markers by stamp: the floor report comes
    right after its frame's markers (each topic has its own thread here)."""

    def __init__(self, write=print):
        self.markers = {}
        self.write = write
        self.lock = threading.Lock()

    def on_markers(self, msg):
        with self.lock:
            self.markers[msg.header.stamp] = msg
            while len(self.markers) > 30:
                self.markers.pop(next(iter(self.markers)))

    def on_floor(self, msg):
        with self.lock:
            markers = self.markers.pop(msg.header.stamp, None)
        if markers is not None:
            self.write(describe_on_floor(markers, msg))


def main():
    import rospy
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--floor", action="store_true", help="print the places on the floor and the heading")
    args = parser.parse_args(rospy.myargv()[1:])
    rospy.init_node("report_printer", anonymous=True)
    if args.floor:
        from tandrik.msg import FloorMarkerPair, MarkerPair
        printer = FloorPrinter(lambda line: print(line, flush=True))
        rospy.Subscriber("markers", MarkerPair, printer.on_markers, queue_size=100)
        rospy.Subscriber("floor_markers", FloorMarkerPair, printer.on_floor, queue_size=100)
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
