#!/usr/bin/env python3
"""Publishes frames with a green marker on gscam/image_raw of the master in
ROS_MASTER_URI and prints each report that comes back, one list a line."""
import argparse
import queue
import sys
import time

import rospy
from sensor_msgs.msg import Image
from std_msgs.msg import Float32MultiArray

sys.path.insert(0, __import__("os").path.dirname(__file__))
from conftest import image_message, scene  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--frames", type=int, default=1)
    args = parser.parse_args()
    rospy.init_node("frame_client", anonymous=True, disable_signals=True)
    reports = queue.Queue()
    pub = rospy.Publisher("gscam/image_raw", Image, queue_size=10)
    sub = rospy.Subscriber("pos_points", Float32MultiArray, reports.put)
    deadline = time.monotonic() + 30
    while pub.get_num_connections() == 0 or sub.get_num_connections() == 0:
        if time.monotonic() > deadline:
            sys.exit("the node did not connect")
        time.sleep(0.05)
    for _ in range(args.frames):
        pub.publish(image_message(scene(green=(100, 200, 40))))
        print(list(reports.get(timeout=10).data), flush=True)
    rospy.signal_shutdown("done")


if __name__ == "__main__":
    main()
