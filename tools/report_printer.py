#!/usr/bin/env python3
"""Prints each position report of pos_points in a readable form:
"red (60, 500)  green (-540, 10)", with "not found" for a missing marker."""
import sys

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


def main():
    import rospy
    from std_msgs.msg import Float32MultiArray
    rospy.init_node("report_printer", anonymous=True)
    rospy.Subscriber("pos_points", Float32MultiArray,
                     lambda msg: print(describe(msg.data), flush=True), queue_size=100)
    rospy.spin()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
    sys.exit(0)
