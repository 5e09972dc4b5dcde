#!/usr/bin/python3
"""tandrik's camera stand-in: publishes sensor_msgs/Image frames ("bgr8") on
gscam/image_raw from a synthetic scene, a floor scene, a folder of images, a
video file or a V4L2 camera, so that the node can be tried without a camera
driver.

The synthetic scene is a warm textured background with a green and a red
marker moving on smooth paths (each now and then leaving the frame) and some
distractors that the node must ignore: pastel patches, small blue dots and
saturated specks. It is the same for the same seed.

The floor scene (--floor) is a tiled floor seen from a camera 0.5 m above
it, tilted 30 degrees down, through a lens that bends straight lines, with
the two markers as discs lying on it, moving at known places in metres. It
publishes the camera's calibration on gscam/camera_info with each frame and
the camera's mounting on tf (the floor frame, base_footprint by default ->
camera_standin_link -> camera_standin, the frames' optical frame), so that
the node can place the markers on the floor. For the pair's tracker it can
shake each marker's centre in the image by Gaussian noise (--marker-noise),
hide a marker for chosen frames (--hide) and add a larger disc of a
marker's colour elsewhere (--distractor).

The colour scene (--colours) holds markers of five colours, for colour
classes such as config/colours.yaml's: two green, two red (one of hue near
175, one near 3 in OpenCV's 8-bit HSV: red wraps through hue 0), one blue,
two yellow and one magenta, each of its own size, each moving in a cell of
its own and never leaving the frame, on a grey background with faded
patches of the same hues; every pixel shaken by a little noise.

The robots scene (--robots) is an arena of 2 m by 1.5 m seen from 1.5 m
straight above through the floor scene's lens, calibration and tf (the
image's columns along the floor frame's x, its rows up its y), with six
robots of config/robots.yaml driving on it, each two disc markers 5 cm
across: alpha, bravo, charlie and delta of distinct colour sets, and the
twins echo and foxtrot (blue and magenta both), which meet head on and
halt side by side at 3 s, 0.10 m apart, their four markers near the corners
of a square: either pairing of them fits their spacing. Delta
drives out of view past the arena's right for about 2 s from 2.5 s and
comes back; charlie turns as it drives round, the others drive forwards.
Start the node from config/robots.yaml beside it with --floor-frame arena.
--marker-noise shakes each marker's centre as in the floor scene.

The floor and the robots scene move by the frames' stamps: each frame is
drawn, and its truth told, at its stamp's time from the first frame's, so
that a frame that comes late (the stand-in missing its pace) shows as much
motion as the time it took.
"""
import argparse
import glob
import math
import os
import sys
import time

# The scenes lie beside this file, in standin_scenes.py (installed beside
# it, not as a program); in a devel space this file runs through catkin's
# relay, from another folder. Their names are this module's too, for the
# programs and tests that import it.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from standin_robots import RobotScene  # noqa: E402
from standin_scenes import (GREEN_BGR, RED_BGR, ColourScene, FloorScene,  # noqa: E402,F401
                            SyntheticScene, pair_odometry)

IMAGE_SUFFIXES = (".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff", ".ppm", ".pgm", ".webp")


# How long the stand-in lingers after its last frame (--frames) for what
# is queued to be sent.
DRAIN_SECONDS = 1.0


def frame_span(text):
    """"FIRST-LAST" (frames, both included) as (first, last)."""
    first, _, last = text.partition("-")
    first, last = int(first), int(last or first)
    if first < 0 or last < first:
        raise ValueError(f"not a span of frames: {text}")
    return first, last


def marker_colour(text):
    if text not in ("red", "green"):
        raise ValueError(f"a marker's colour is red or green, not {text}")
    return text


def finite(text):
    """A number for argparse that is a number: not nan, not infinite."""
    value = float(text)
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"not a finite number: {text}")
    return value


def hidden_span(text):
    """"COLOUR:FIRST-LAST" as (colour, first, last)."""
    colour, _, span = text.partition(":")
    return (marker_colour(colour), *frame_span(span))


def distractor(text):
    """"COLOUR:FIRST-LAST:X,Y[,RADIUS]" as (colour, first, last, (x, y), radius)."""
    colour, span, place = text.split(":")
    numbers = [float(v) for v in place.split(",")]
    if len(numbers) not in (2, 3):
        raise ValueError(f"a distractor's place is X,Y or X,Y,RADIUS, not {place}")
    radius = numbers[2] if len(numbers) == 3 else 0.08
    return (marker_colour(colour), *frame_span(span), (numbers[0], numbers[1]), radius)


def image_files(folder):
    files = sorted(f for f in glob.glob(os.path.join(folder, "*"))
                   if f.lower().endswith(IMAGE_SUFFIXES))
    if not files:
        sys.exit(f"camera_standin: no images ({', '.join(IMAGE_SUFFIXES)}) in {folder}")
    return files


def folder_frames(folder, size):
    import cv2
    files = image_files(folder)
    while True:
        for path in files:
            image = cv2.imread(path, cv2.IMREAD_COLOR)
            if image is None:
                print(f"camera_standin: skipping {path}: not an image", file=sys.stderr)
                continue
            yield cv2.resize(image, size) if size else image


def capture_frames(source, size, loop):
    import cv2
    capture = cv2.VideoCapture(source)
    if not capture.isOpened():
        sys.exit(f"camera_standin: cannot open {source}")
    while True:
        ok, image = capture.read()
        if not ok:
            if not loop:
                sys.exit(f"camera_standin: {source} gave no frame")
            capture.set(cv2.CAP_PROP_POS_FRAMES, 0)
            ok, image = capture.read()
            if not ok:
                sys.exit(f"camera_standin: {source} has no frames")
        yield cv2.resize(image, size) if size else image


def parse_args(argv):
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    source = parser.add_mutually_exclusive_group()
    source.add_argument("--images", metavar="FOLDER", help="play the images of FOLDER in a loop")
    source.add_argument("--video", metavar="FILE", help="play a video file in a loop")
    source.add_argument("--device", metavar="/dev/videoN", help="a V4L2 camera")
    source.add_argument("--floor", action="store_true",
                        help="the floor scene: markers on a floor through a calibrated camera, with its "
                             "calibration on gscam/camera_info and its mounting on tf")
    source.add_argument("--colours", action="store_true",
                        help="the colour scene: markers of five colours (green, red, blue, yellow, magenta), "
                             "for colour classes such as config/colours.yaml's")
    source.add_argument("--robots", action="store_true",
                        help="the robots scene: six robots of config/robots.yaml on an arena of 2 m by 1.5 m, "
                             "each two coloured discs, through the floor scene's calibrated camera seen from "
                             "above; start it with --floor-frame arena for config/robots.yaml")
    parser.add_argument("--floor-frame", default="base_footprint",
                        help="the floor and the robots scene's floor frame (default base_footprint)")
    parser.add_argument("--marker-noise", type=finite, default=0.0, metavar="PX",
                        help="the floor and the robots scene: Gaussian noise on each marker's centre in the image, its "
                             "standard deviation in pixels on each axis (default 0)")
    parser.add_argument("--hide", type=hidden_span, action="append", default=[], metavar="COLOUR:FIRST-LAST",
                        help="the floor scene: leave the red or green marker out of frames FIRST to LAST "
                             "(repeatable)")
    parser.add_argument("--distractor", type=distractor, action="append", default=[],
                        metavar="COLOUR:FIRST-LAST:X,Y[,RADIUS]",
                        help="the floor scene: a disc of the red or green marker's colour at (X, Y) on the "
                             "floor, RADIUS metres (default 0.08, larger than a marker's 0.05), in frames "
                             "FIRST to LAST (repeatable)")
    parser.add_argument("--heading", type=finite, default=90.0, metavar="DEG",
                        help="the floor scene: the pair's mean heading, about which it turns by 63 degrees "
                             "either way (default 90: across the view; 180 turns it through +-180)")
    parser.add_argument("--no-distortion", action="store_true",
                        help="the floor and the robots scene through a lens that does not bend lines")
    parser.add_argument("--rate", type=finite, default=30.0, help="frames a second (default 30)")
    parser.add_argument("--width", type=int, default=1280, help="frame width (default 1280)")
    parser.add_argument("--height", type=int, default=960, help="frame height (default 960)")
    parser.add_argument("--seed", type=int, default=1,
                        help="seed of the synthetic and the colour scene and of the floor and the robots "
                             "scene's noise")
    parser.add_argument("--speed", type=finite, default=1.0,
                        help="how fast the scene's markers move (default 1)")
    parser.add_argument("--frames", type=int, default=0,
                        help="stop after this many frames, and a second for what is queued to be sent (0: never)")
    parser.add_argument("--topic", default="gscam/image_raw", help="image topic (default gscam/image_raw)")
    parser.add_argument("--truth", action="store_true",
                        help="also publish the synthetic scene's expected report for each frame "
                             "on camera_standin/expected (None as NaN), or the floor scene's places "
                             "(red then green, in metres, stamped as the frame) on camera_standin/floor_truth "
                             "and the pair's pose and velocity on camera_standin/pair_truth (nav_msgs/Odometry), "
                             "or the colour scene's markers (class, centre and box, stamped as the frame) "
                             "on camera_standin/colour_truth (tandrik/BlobArray), or the robots scene's robots "
                             "(each one's pose, its velocity in its own frame and its markers as drawn, "
                             "stamped as the frame, in the floor frame) on camera_standin/robot_truth "
                             "(tandrik/RobotArray)")
    args = parser.parse_args(argv)
    if args.rate <= 0:
        parser.error("--rate must be above 0")
    if (args.hide or args.distractor or args.heading != 90.0) and not args.floor:
        parser.error("--hide, --distractor and --heading are the floor scene's (--floor)")
    if args.marker_noise and not (args.floor or args.robots):
        parser.error("--marker-noise is the floor and the robots scene's (--floor, --robots)")
    if args.marker_noise < 0:
        parser.error("--marker-noise must be 0 or above")
    if args.width <= 0 or args.height <= 0:
        parser.error("--width and --height must be above 0")
    if args.images and not os.path.isdir(args.images):
        parser.error(f"no such folder: {args.images}")
    if args.video and not os.path.isfile(args.video):
        parser.error(f"no such file: {args.video}")
    if args.device and not os.path.exists(args.device):
        parser.error(f"no such device: {args.device}")
    return args


def main(argv=None):
    import rospy
    args = parse_args(rospy.myargv(argv if argv is not None else sys.argv)[1:])
    from sensor_msgs.msg import Image
    from std_msgs.msg import Float32MultiArray

    size = (args.width, args.height)
    scene = floor = colours = robots = None
    if args.images:
        frames = folder_frames(args.images, size)
    elif args.video:
        frames = capture_frames(args.video, size, loop=True)
    elif args.device:
        frames = capture_frames(args.device, size, loop=False)
    elif args.floor:
        floor = FloorScene(args.width, args.height, args.rate, args.speed, args.floor_frame,
                           distortion=not args.no_distortion, marker_noise=args.marker_noise,
                           hidden=args.hide, distractors=args.distractor, seed=args.seed,
                           heading=math.radians(args.heading))
        frames = None
    elif args.robots:
        robots = RobotScene(args.width, args.height, args.rate, args.speed, args.floor_frame,
                            distortion=not args.no_distortion, marker_noise=args.marker_noise, seed=args.seed)
        frames = None
    elif args.colours:
        colours = ColourScene(args.width, args.height, args.seed, args.rate, args.speed)
        frames = (colours.frame(k) for k in range(2 ** 62))
    else:
        scene = SyntheticScene(args.width, args.height, args.seed, args.rate, args.speed)
        frames = (scene.frame(k) for k in range(2 ** 62))

    rospy.init_node("camera_standin", anonymous=True)
    pub = rospy.Publisher(args.topic, Image, queue_size=10)
    truth = rospy.Publisher("camera_standin/expected", Float32MultiArray, queue_size=100) \
        if args.truth and scene else None
    if colours and args.truth:
        from tandrik.msg import BlobArray
        truth = rospy.Publisher("camera_standin/colour_truth", BlobArray, queue_size=100)
    info = None
    frame_id = "camera_standin"
    camera = floor or robots
    if camera:
        import tf2_ros
        from sensor_msgs.msg import CameraInfo
        # Beside the image topic, as a camera driver publishes it.
        info = rospy.Publisher(args.topic.rsplit("/", 1)[0] + "/camera_info" if "/" in args.topic
                               else "camera_info", CameraInfo, queue_size=10)
        mount = tf2_ros.StaticTransformBroadcaster()
        mount.sendTransform(camera.mounting(rospy.Time.now()))
        frame_id = FloorScene.OPTICAL_FRAME
    if robots and args.truth:
        from tandrik.msg import RobotArray
        truth = rospy.Publisher("camera_standin/robot_truth", RobotArray, queue_size=100)
    if floor:
        from geometry_msgs.msg import PolygonStamped
        truth = rospy.Publisher("camera_standin/floor_truth", PolygonStamped, queue_size=100) \
            if args.truth else None
        from nav_msgs.msg import Odometry
        pair_truth = rospy.Publisher("camera_standin/pair_truth", Odometry, queue_size=100) \
            if args.truth else None
    # The scene starts when someone watches: frames published before a
    # subscriber connects would be lost.
    rospy.loginfo("camera_standin: waiting for a subscriber on %s", pub.resolved_name)
    while not rospy.is_shutdown() and (pub.get_num_connections() == 0 or
                                       (truth and truth.get_num_connections() == 0)):
        time.sleep(0.05)
    time.sleep(0.2)
    period = 1.0 / args.rate
    next_time = time.monotonic()
    first_stamp = None
    for k in range(2 ** 62):
        if rospy.is_shutdown() or (args.frames and k >= args.frames):
            break
        stamp = rospy.Time.now()
        first_stamp = stamp if first_stamp is None else first_stamp
        # The floor and the robots scene are drawn, and their truth told, at
        # the stamp's time: a frame that comes late (the drawing missed its
        # pace) shows the motion of the time it took, as a camera's would.
        moment = (stamp - first_stamp).to_sec() * args.rate
        image = camera.frame(k, moment) if camera else next(frames)
        msg = Image(height=image.shape[0], width=image.shape[1], encoding="bgr8",
                    is_bigendian=0, step=image.shape[1] * 3, data=image.tobytes())
        msg.header.seq = k
        msg.header.stamp = stamp
        msg.header.frame_id = frame_id
        if info:
            info.publish(camera.camera_info(msg.header))
        pub.publish(msg)
        if truth and floor:
            truth.publish(floor.truth(moment, msg.header))
            pair_truth.publish(pair_odometry(floor, moment, msg.header))
        elif truth and colours:
            truth.publish(colours.truth(k, msg.header))
        elif truth and robots:
            truth.publish(robots.truth(k, msg.header, moment))
        elif truth:
            expected = [float("nan") if v is None else v for v in scene.expected_report(k)]
            truth.publish(Float32MultiArray(data=expected))
        next_time += period
        delay = next_time - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        else:
            next_time = time.monotonic()
    if args.frames and not rospy.is_shutdown():
        # The last frames and truths may still wait in their publishers'
        # queues: rospy sends them on threads of its own, has no call that
        # waits for them, and drops them when the program ends.
        time.sleep(DRAIN_SECONDS)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
