"""The camera stand-in's robots scene (camera_standin.py --robots): six
robots driving on an arena of 2 m by 1.5 m, seen from above through the
floor scene's calibrated camera and lens, each robot two disc markers of
config/robots.yaml's colours; and what is true of each frame, as the
tandrik/RobotArray the stand-in publishes with --truth."""
import math

import numpy as np

# standin_scenes.py lies beside this file, which camera_standin.py puts
# first on the path before importing it.
from standin_scenes import GREEN_BGR, RED_BGR, FloorCamera, pose_and_rates

# Each class's colour as drawn: hue in the middle of config/colours.yaml's
# range for it, saturation and value well above their lowest.
COLOUR_BGR = {"green": GREEN_BGR, "red": RED_BGR, "blue": (210, 83, 37), "yellow": (37, 193, 210),
              "magenta": (198, 37, 210)}


def ellipse_drive(centre, radii, rate, phase):
    """A robot driving forwards round an ellipse (counterclockwise for a
    positive `rate`, rad/s): its pose (x, y, heading) at t seconds."""
    def pose(t):
        angle = rate * t + phase
        velocity = (-radii[0] * rate * math.sin(angle), radii[1] * rate * math.cos(angle))
        return (centre[0] + radii[0] * math.cos(angle), centre[1] + radii[1] * math.sin(angle),
                math.atan2(velocity[1], velocity[0]))
    return pose


def pausing_drive(centre, radius, rate, phase, pause, cycle):
    """A robot driving forwards counterclockwise round a circle, `rate`
    rad/s on average, that slows to a halt at `pause` seconds (at `phase`
    on the circle) and speeds up again: its angle's rate is
    rate (1 - cos(b (t - pause))), b = 2 pi / cycle, so that it halts once a
    cycle. Its pose (x, y, heading) at t seconds."""
    turn = 2 * math.pi / cycle

    def pose(t):
        angle = phase + rate * (t - pause) - rate / turn * math.sin(turn * (t - pause))
        return (centre[0] + radius * math.cos(angle), centre[1] + radius * math.sin(angle), angle + math.pi / 2)
    return pose


def spinning_drive(centre, radii, rate, turn, heading):
    """A robot that drives any way it faces, round an ellipse as
    ellipse_drive's, while it turns at `turn` rad/s from `heading`."""
    drive = ellipse_drive(centre, radii, rate, 0.0)

    def pose(t):
        return drive(t)[:2] + (heading + turn * t,)
    return pose


# The camera 1.5 m above the arena's middle, looking straight down, the
# image's columns along the arena's x and its rows up its y: it sees about
# 2.5 m by 1.7 m. Markers of 5 cm across, 15 pixels in radius at 1280x960.
ARENA = (2.0, 1.5)
CAMERA = (1.0, 0.75, 1.5)
MARKER_RADIUS = 0.025
# (name, front, back, spacing, path) in config/robots.yaml's order. The
# twins echo and foxtrot round circles 0.10 m apart at their nearest, the
# same way round, so that they meet there head on, and halt side by side at
# 3 s: for about 2 s their four markers stand near the corners of a square
# of 0.10 m, each twin's front as far from the other's back as from its own,
# both ways round, and only the tracks tell the twins apart. Delta's loop takes it out of view past the arena's
# right for about 2 s from 2.5 s (its markers not both wholly in view from
# 1.7 s to 5.2 s).
PASSING = 3.0
ROBOTS = (
    ("alpha", "green", "red", 0.12, ellipse_drive((0.45, 0.37), (0.22, 0.2), 0.7, 0.3)),
    ("bravo", "blue", "yellow", 0.12, ellipse_drive((1.62, 0.35), (0.27, 0.17), -0.6, 2.0)),
    ("charlie", "magenta", "green", 0.12, spinning_drive((1.0, 0.42), (0.1, 0.12), -1.2, 0.9, 0.5)),
    ("delta", "yellow", "red", 0.12, ellipse_drive((1.95, 0.95), (0.42, 0.25), 0.6, -2.1)),
    ("echo", "blue", "magenta", 0.10, pausing_drive((0.55, 1.05), 0.22, 0.8, 0.0, PASSING, 12.0)),
    ("foxtrot", "blue", "magenta", 0.10, pausing_drive((1.09, 1.05), 0.22, 0.8, math.pi, PASSING, 12.0)),
)


class RobotScene(FloorCamera):
    """Frame k of the arena and where each robot and its markers are."""

    def __init__(self, width=1280, height=960, rate=30.0, speed=1.0, floor_frame="arena", distortion=True,
                 marker_noise=0.0, seed=1):
        super().__init__(width, height, floor_frame, CAMERA, math.pi / 2, math.pi / 2, distortion,
                         marker_noise, seed)
        self.rate, self.speed = rate, speed

    def pose(self, robot, k):
        """A robot's midpoint and heading (back to front) in frame k, which
        may be fractional."""
        return ROBOTS[robot][4](k * self.speed / self.rate)

    def markers(self, robot, k):
        """The (x, y) of a robot's front and back marker in frame k."""
        x, y, heading = self.pose(robot, k)
        half = ROBOTS[robot][3] / 2
        offset = (half * math.cos(heading), half * math.sin(heading))
        return (x + offset[0], y + offset[1]), (x - offset[0], y - offset[1])

    def discs(self, k, moment=None):
        """Frame k's markers, front then back of each robot in order, as
        (class name, (x, y) shaken by the noise): the robots where they are
        at `moment` (in frames, fractional: the frame's stamp; k when None),
        the noise frame k's."""
        moment = k if moment is None else moment
        random = np.random.default_rng([self.seed, k])
        found = []
        for robot, (_, front, back, _, _) in enumerate(ROBOTS):
            for colour, place in zip((front, back), self.markers(robot, moment)):
                found.append((colour, self._shaken(place, random)))
        return found

    def frame(self, k, moment=None):
        return self.draw([(place, MARKER_RADIUS, COLOUR_BGR[colour]) for colour, place in self.discs(k, moment)])

    def _blob(self, colour, place):
        """A marker as a tandrik/Blob: where its centre is in the image and
        the pixels its disc covers; colour "" when not wholly in view."""
        from tandrik.msg import Blob
        covered = self.disc_pixels(place, MARKER_RADIUS)
        if not self.wholly_in_view(place, MARKER_RADIUS) or covered is None:
            return Blob()
        (rows, columns), inside = covered
        ys, xs = np.nonzero(inside)
        column, row = self._pixel(place)
        return Blob(colour=colour, column=float(column), row=float(row), area=float(inside.sum()),
                    x=int(columns.start + xs.min()), y=int(rows.start + ys.min()),
                    width=int(xs.max() - xs.min() + 1), height=int(ys.max() - ys.min() + 1))

    def truth(self, k, header, moment=None):
        """Frame k's robots, drawn at `moment` as discs() takes it, as a
        tandrik/RobotArray stamped as the frame, in the floor frame: each
        one's true pose and velocity (in its own frame), its markers as
        drawn, and whether both are wholly in view."""
        from std_msgs.msg import Header
        from tandrik.msg import Robot, RobotArray
        moment = k if moment is None else moment
        discs = self.discs(k, moment)
        robots = []
        for robot, (name, _, _, _, _) in enumerate(ROBOTS):
            (x, y, heading), (forward, left, turn) = pose_and_rates(lambda frame: self.pose(robot, frame), moment,
                                                                    self.rate)
            entry = Robot(name=name, front=self._blob(*discs[2 * robot]), back=self._blob(*discs[2 * robot + 1]))
            entry.measured = bool(entry.front.colour and entry.back.colour)
            entry.pose.pose.position.x, entry.pose.pose.position.y = x, y
            entry.pose.pose.orientation.z, entry.pose.pose.orientation.w = math.sin(heading / 2), math.cos(heading / 2)
            entry.twist.twist.linear.x, entry.twist.twist.linear.y = forward, left
            entry.twist.twist.angular.z = turn
            robots.append(entry)
        return RobotArray(header=Header(stamp=header.stamp, frame_id=self.floor_frame), robots=robots)
