#!/usr/bin/python3
"""States where a camera is mounted, on tf, for as long as it runs: the
transform PARENT -> FRAME, latched on /tf_static, as tf2's
static_transform_publisher does (Debian does not package that program).

    camera_mount.py X Y Z YAW PITCH ROLL PARENT FRAME [--optical-frame NAME]

X, Y, Z in metres and YAW, PITCH, ROLL in radians (about z, then y, then x)
place FRAME in PARENT. FRAME is the camera's body as REP 103 has it: x
forward, y left, z up; a positive PITCH tilts it down. With --optical-frame,
FRAME -> NAME is stated too: the optical frame a camera's images are in
(z forward, x right, y down), which the image's header.frame_id must name.

In a launch file:
  <node pkg="tandrik" type="camera_mount.py" name="camera_mount"
        args="0.1 0 0.5 0 0.52 0 base_link camera_link --optical-frame camera_optical"/>
"""
import argparse
import math
import sys


def quaternion(yaw, pitch, roll):
    """(x, y, z, w) of the rotation yaw about z, then pitch about y, then
    roll about x (tf2's Quaternion::setRPY(roll, pitch, yaw))."""
    cy, sy = math.cos(yaw / 2), math.sin(yaw / 2)
    cp, sp = math.cos(pitch / 2), math.sin(pitch / 2)
    cr, sr = math.cos(roll / 2), math.sin(roll / 2)
    return (sr * cp * cy - cr * sp * sy,
            cr * sp * cy + sr * cp * sy,
            cr * cp * sy - sr * sp * cy,
            cr * cp * cy + sr * sp * sy)


# The optical frame in the body frame: z forward (the body's x), x right
# (its -y), y down (its -z).
OPTICAL_IN_BODY = quaternion(-math.pi / 2, 0.0, -math.pi / 2)


def transform(parent, child, translation, rotation, stamp=None):
    """A geometry_msgs/TransformStamped of `child` in `parent`."""
    from geometry_msgs.msg import TransformStamped
    t = TransformStamped()
    if stamp is not None:
        t.header.stamp = stamp
    t.header.frame_id = parent
    t.child_frame_id = child
    t.transform.translation.x, t.transform.translation.y, t.transform.translation.z = translation
    (t.transform.rotation.x, t.transform.rotation.y,
     t.transform.rotation.z, t.transform.rotation.w) = rotation
    return t


def mounting(args, stamp=None):
    """The transforms the arguments state."""
    found = [transform(args.parent, args.frame, (args.x, args.y, args.z),
                       quaternion(args.yaw, args.pitch, args.roll), stamp)]
    if args.optical_frame:
        found.append(transform(args.frame, args.optical_frame, (0.0, 0.0, 0.0), OPTICAL_IN_BODY, stamp))
    return found


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for name in ("x", "y", "z", "yaw", "pitch", "roll"):
        parser.add_argument(name, type=float)
    parser.add_argument("parent", help="the frame the camera is mounted on, e.g. base_link")
    parser.add_argument("frame", help="the camera's body frame, e.g. camera_link")
    parser.add_argument("--optical-frame", metavar="NAME",
                        help="also state the camera's optical frame NAME below FRAME")
    args = parser.parse_args(argv)
    values = (args.x, args.y, args.z, args.yaw, args.pitch, args.roll)
    if not all(math.isfinite(v) for v in values):
        parser.error("X Y Z YAW PITCH ROLL must be finite numbers")
    names = [args.parent, args.frame] + ([args.optical_frame] if args.optical_frame else [])
    if any(not n or n.startswith("/") for n in names) or len(set(names)) != len(names):
        parser.error("frame names must be distinct, not empty and without a leading /")
    return args


def main(argv=None):
    import rospy
    import tf2_ros
    args = parse_args(rospy.myargv(argv if argv is not None else sys.argv)[1:])
    rospy.init_node("camera_mount", anonymous=True)
    tf2_ros.StaticTransformBroadcaster().sendTransform(mounting(args, rospy.Time.now()))
    rospy.spin()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
