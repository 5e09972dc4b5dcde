#!/usr/bin/python3
"""Shows floor_markers in rviz: each FloorMarkerPair becomes a
visualization_msgs/MarkerArray on floor_markers_view, a sphere for each
marker placed, in its colour, and an arrow from the red marker to the green
one when both are, all in the report's frame and at its stamp.

    rosrun tandrik floor_view.py [floor_markers:=/tandrik/floor_markers]

rviz shows floor_markers_view as a MarkerArray display (config/tandrik.rviz
has one); roslaunch tandrik tandrik.launch rviz:=true starts both."""
import argparse
import sys

# Sphere and arrow sizes, in metres.
SPHERE = 0.06
SHAFT, HEAD = 0.02, 0.05


def view(pair):
    """The MarkerArray of one FloorMarkerPair. A marker not placed gets a
    DELETE, so that rviz does not keep showing where it last was."""
    from geometry_msgs.msg import Point
    from visualization_msgs.msg import Marker, MarkerArray
    shapes = []
    for index, (name, found, rgb) in enumerate((("red", pair.red, (0.9, 0.1, 0.1)),
                                                ("green", pair.green, (0.1, 0.8, 0.1)))):
        sphere = Marker(header=pair.header, ns="tandrik_" + name, id=index, type=Marker.SPHERE)
        if found.found:
            sphere.action = Marker.ADD
            sphere.pose.position = found.point
            sphere.pose.orientation.w = 1.0
            sphere.scale.x = sphere.scale.y = sphere.scale.z = SPHERE
            sphere.color.r, sphere.color.g, sphere.color.b = rgb
            sphere.color.a = 1.0
        else:
            sphere.action = Marker.DELETE
        shapes.append(sphere)
    arrow = Marker(header=pair.header, ns="tandrik_heading", id=2, type=Marker.ARROW)
    if pair.red.found and pair.green.found:
        arrow.action = Marker.ADD
        arrow.points = [Point(pair.red.point.x, pair.red.point.y, pair.red.point.z),
                        Point(pair.green.point.x, pair.green.point.y, pair.green.point.z)]
        arrow.pose.orientation.w = 1.0
        arrow.scale.x, arrow.scale.y, arrow.scale.z = SHAFT, HEAD, HEAD
        arrow.color.r, arrow.color.g, arrow.color.b, arrow.color.a = 1.0, 0.85, 0.1, 1.0
    else:
        arrow.action = Marker.DELETE
    shapes.append(arrow)
    return MarkerArray(markers=shapes)


def main():
    import rospy
    # --help before the node starts; ROS's own arguments (NAME:=VALUE) left out.
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter) \
        .parse_args(rospy.myargv(sys.argv)[1:])
    from tandrik.msg import FloorMarkerPair
    from visualization_msgs.msg import MarkerArray
    rospy.init_node("floor_view", anonymous=True)
    pub = rospy.Publisher("floor_markers_view", MarkerArray, queue_size=10)
    rospy.Subscriber("floor_markers", FloorMarkerPair, lambda pair: pub.publish(view(pair)), queue_size=10)
    rospy.spin()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
    sys.exit(0)
