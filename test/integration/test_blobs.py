"""The `blobs` topic as a listener receives it: every outermost blob of every
colour class, as OpenCV's outer contours of the class's plane give it, for
the built-in pair and for classes of ~colours; the markers a class named
green or red gives; and the classes' marks on the annotated frame."""
import math
import queue

import cv2
import numpy as np
import pytest

from conftest import GREY, image_message, wait_until

WIDTH, HEIGHT = 640, 480
ORIGIN = (640, 800)


def bgr_of_hsv(hue, saturation=255, value=255):
    pixel = np.uint8([[[hue, saturation, value]]])
    return tuple(int(c) for c in cv2.cvtColor(pixel, cv2.COLOR_HSV2BGR)[0, 0])


def disc_scene(discs):
    """Grey, with anti-aliased discs (column, row, radius, bgr): their edges
    hold the in-between colours a camera gives."""
    frame = np.empty((HEIGHT, WIDTH, 3), np.uint8)
    frame[:] = GREY
    for column, row, radius, colour in discs:
        cv2.circle(frame, (column, row), radius, colour, -1, cv2.LINE_AA)
    return frame


def hsv_of(frame):
    hsv = cv2.cvtColor(frame, cv2.COLOR_BGR2HSV)
    return hsv[:, :, 0], hsv[:, :, 1], hsv[:, :, 2]


def class_plane(frame, hue, saturation=(0, 255), value=(0, 255)):
    """1 where the pixel lies in the ranges, hue wrapping through 0 where
    MIN > MAX."""
    h, s, v = hsv_of(frame)
    in_hue = (h >= hue[0]) & (h <= hue[1]) if hue[0] <= hue[1] else (h >= hue[0]) | (h <= hue[1])
    return (in_hue & (s >= saturation[0]) & (s <= saturation[1])
            & (v >= value[0]) & (v <= value[1])).astype(np.uint8)


def outer_contours(plane):
    return cv2.findContours(plane.copy(), cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_SIMPLE)[0]


def listed(plane, name, area_min=50.0, area_max=20000.0, max_blobs=32):
    """The blobs of `plane` as the topic lists them: (name, column, row,
    area, x, y, width, height), largest first, of equal areas in OpenCV's
    order."""
    blobs = []
    for contour in outer_contours(plane):
        area = cv2.contourArea(contour)
        if not area_min < area < area_max:
            continue
        m = cv2.moments(contour)
        blobs.append((name, m["m10"] / m["m00"], m["m01"] / m["m00"], area) + cv2.boundingRect(contour))
    return sorted(blobs, key=lambda blob: -blob[3])[:max_blobs]


def selected_marker(plane, area_min=50.0, area_max=20000.0):
    """The marker the node reports of a plane: the first outer contour of
    the largest area, when that area lies within the band; its centre from
    truncated first moments, its area, and the contour."""
    contours = outer_contours(plane)
    if not contours:
        return None
    areas = [cv2.contourArea(c) for c in contours]
    best = areas.index(max(areas))
    if not area_min < areas[best] < area_max:
        return None
    m = cv2.moments(contours[best])
    centre = (int(math.trunc(m["m10"]) / m["m00"]), int(math.trunc(m["m01"]) / m["m00"]))
    return centre, areas[best], contours[best]


def red_outside(frame, green_marker):
    """The red marker's plane: the saturated pixels outside the green
    marker's blob grown by two pixels."""
    red = (hsv_of(frame)[1] >= 151).astype(np.uint8)
    if green_marker:
        blob = np.zeros_like(red)
        cv2.drawContours(blob, [green_marker[2]], 0, 1, cv2.FILLED)
        red[cv2.dilate(blob, np.ones((3, 3), np.uint8), iterations=2) > 0] = 0
    return red


def builtin_planes(frame):
    """Today's marker planes: green in the default hue band, red outside the
    selected green blob."""
    h = hsv_of(frame)[0]
    green = ((h >= 51) & (h <= 150)).astype(np.uint8)
    return green, red_outside(frame, selected_marker(green))


def as_tuples(msg):
    return [(b.colour, b.column, b.row, b.area, b.x, b.y, b.width, b.height) for b in msg.blobs]


def report_of(marker):
    if marker is None:
        return [-5000.0, -5000.0]
    (column, row), _, _ = marker
    return [float(column - ORIGIN[0]), float(ORIGIN[1] - row)]


class Listener:
    """Subscribers of one node's topics, each into a queue."""

    def __init__(self, namespace="", private=()):
        import rospy
        from sensor_msgs.msg import Image
        from std_msgs.msg import Float32MultiArray
        from tandrik.msg import BlobArray, MarkerPair
        self.queues = {}
        self.subs = []
        for topic, kind in [("blobs", BlobArray), ("pos_points", Float32MultiArray),
                            ("markers", MarkerPair)] + [("tandrik/" + name, Image) for name in private]:
            self.queues[topic] = queue.Queue()
            self.subs.append(rospy.Subscriber(namespace + "/" + topic, kind, self.queues[topic].put))

    def connected(self):
        return all(sub.get_num_connections() > 0 for sub in self.subs)

    def next(self, topic):
        return self.queues[topic].get(timeout=10)

    def close(self):
        for sub in self.subs:
            sub.unregister()


@pytest.fixture
def frames(ros_env):
    import rospy
    from sensor_msgs.msg import Image
    publisher = rospy.Publisher("/gscam/image_raw", Image, queue_size=10)
    listeners = []

    def connect(*made):
        listeners.extend(made)
        assert wait_until(lambda: publisher.get_num_connections() >= len(made)
                          and all(listener.connected() for listener in made), 20), "node did not connect"
        return publisher

    yield connect
    for listener in listeners:
        listener.close()
    publisher.unregister()


def stamped(frame):
    import rospy
    msg = image_message(frame)
    msg.header.stamp = rospy.Time(1700000000, 250000000)
    msg.header.frame_id = "camera_optical"
    return msg


def as_pixels(msg):
    channels = 3 if msg.encoding == "bgr8" else 1
    return np.frombuffer(msg.data, np.uint8).reshape(msg.height, msg.step)[:, :msg.width * channels] \
        .reshape(msg.height, msg.width, channels).squeeze()


GREEN = bgr_of_hsv(60, 210, 200)
RED = bgr_of_hsv(0, 210, 200)
# Green and red discs of distinct areas: the largest green is the marker, a
# red disc almost touches it (the cut-out clips it), a green speck is below
# the area band, the other green discs are saturated and so red candidates.
BUILTIN_SCENE = [
    (120, 110, 32, GREEN), (320, 90, 14, GREEN), (520, 90, 3, GREEN), (560, 300, 20, GREEN),
    (120, 153, 11, RED), (250, 320, 26, RED), (420, 330, 16, RED), (80, 410, 7, RED),
]


def test_builtin_pair_lists_the_blobs_of_todays_planes(start_node, frames):
    start_node()
    listener = Listener(private=("green_mask", "red_mask"))
    publisher = frames(listener)
    frame = disc_scene(BUILTIN_SCENE)
    green, red = builtin_planes(frame)
    publisher.publish(stamped(frame))

    msg = listener.next("blobs")
    assert (msg.header.stamp.secs, msg.header.stamp.nsecs, msg.header.frame_id) == \
        (1700000000, 250000000, "camera_optical")
    expected = listed(green, "green") + listed(red, "red")
    assert as_tuples(msg) == expected
    assert [b[0] for b in expected] == ["green"] * 3 + ["red"] * 6
    # Listing leaves today's answer and planes as they are.
    assert list(listener.next("pos_points").data) == \
        report_of(selected_marker(red)) + [0.0] + report_of(selected_marker(green)) + [0.0]
    assert np.array_equal(as_pixels(listener.next("tandrik/green_mask")), green * 255)
    assert np.array_equal(as_pixels(listener.next("tandrik/red_mask")), red * 255)


YELLOW = bgr_of_hsv(28, 230, 220)
RED_BELOW_ZERO = bgr_of_hsv(175, 220, 210)
RED_ABOVE_ZERO = bgr_of_hsv(4, 220, 210)
BLUE = bgr_of_hsv(115, 200, 200)
MAGENTA = bgr_of_hsv(152, 200, 200)
CYAN = bgr_of_hsv(90, 220, 220)
# In an order of their own: classes come in the order of ~colours.
FIVE_CLASSES = [
    {"name": "yellow", "hue": [20, 35], "saturation": [100, 255], "value": [60, 255]},
    {"name": "red", "hue": [172, 8], "saturation": [120, 255], "value": [60, 255]},
    {"name": "green", "hue": [40, 80], "saturation": [60, 255], "value": [40, 255]},
    {"name": "blue", "hue": [100, 130], "saturation": [100, 255], "value": [40, 255]},
    {"name": "magenta", "hue": [140, 165], "saturation": [80, 255], "value": [40, 255]},
]
AREA_MIN, AREA_MAX, MAX_BLOBS = 80.0, 5000.0, 2
FIVE_SCENE = [
    (80, 80, 20, YELLOW), (200, 70, 15, YELLOW), (300, 60, 10, YELLOW),   # the smallest left out
    (90, 220, 18, RED_BELOW_ZERO), (220, 230, 23, RED_ABOVE_ZERO),
    (380, 200, 26, GREEN), (470, 60, 4, GREEN),                           # a speck below the band
    (520, 380, 46, BLUE), (560, 200, 16, BLUE),                           # one above the band
    (330, 380, 14, MAGENTA), (120, 400, 25, CYAN),                        # cyan is in no class
]


def test_classes_list_their_blobs_in_order_within_the_bounds(start_node, frames):
    import rospy
    rospy.set_param("/tandrik/colours", FIVE_CLASSES)
    start_node("_area_min:=%s" % AREA_MIN, "_area_max:=%s" % AREA_MAX, "_max_blobs:=%d" % MAX_BLOBS)
    listener = Listener()
    publisher = frames(listener)
    frame = disc_scene(FIVE_SCENE)
    planes = {c["name"]: class_plane(frame, c["hue"], c["saturation"], c["value"]) for c in FIVE_CLASSES}
    publisher.publish(stamped(frame))

    msg = listener.next("blobs")
    assert msg.header.stamp == stamped(frame).header.stamp
    expected = [blob for c in FIVE_CLASSES
                for blob in listed(planes[c["name"]], c["name"], AREA_MIN, AREA_MAX, MAX_BLOBS)]
    assert as_tuples(msg) == expected
    assert [b[0] for b in expected] == ["yellow"] * 2 + ["red"] * 2 + ["green", "blue", "magenta"]
    # The classes named green and red give the markers, by the markers' rules.
    red = selected_marker(planes["red"], AREA_MIN, AREA_MAX)
    green = selected_marker(planes["green"], AREA_MIN, AREA_MAX)
    assert list(listener.next("pos_points").data) == report_of(red) + [0.0] + report_of(green) + [0.0]
    markers = listener.next("markers")
    assert [(m.found, m.column, m.row, m.area) for m in (markers.red, markers.green)] == \
        [(True,) + marker[0] + (marker[1],) for marker in (red, green)]


BUILTIN_GREEN_CLASS = {"name": "green", "hue": [51, 150], "saturation": [0, 255], "value": [0, 255]}
BUILTIN_RED_CLASS = {"name": "red", "hue": [0, 179], "saturation": [151, 255], "value": [0, 255]}
# A vivid green disc is saturated as red is: larger than the red disc, or
# touching it, it is what a red class of the built-in band must not report.
GREEN_LARGER = [(300, 300, 40, (40, 200, 40)), (500, 400, 25, (40, 40, 200))]
TOUCHING = [(300, 300, 40, (40, 200, 40)), (340, 300, 25, (40, 40, 200))]


@pytest.mark.parametrize("classes", [[BUILTIN_GREEN_CLASS], [BUILTIN_RED_CLASS],
                                     [BUILTIN_GREEN_CLASS, BUILTIN_RED_CLASS],
                                     [BUILTIN_RED_CLASS, BUILTIN_GREEN_CLASS]],
                         ids=["green", "red", "green,red", "red,green"])
def test_classes_of_the_builtin_bands_report_as_the_builtin_pair(start_node, frames, classes):
    """Classes copying the built-in bands: the same reports as without
    classes, red outside the green marker grown by two pixels as ever."""
    import rospy
    rospy.set_param("/classed/tandrik/colours", classes)
    start_node("__ns:=/plain", "gscam/image_raw:=/gscam/image_raw")
    start_node("__ns:=/classed", "gscam/image_raw:=/gscam/image_raw")
    plain, classed = Listener("/plain"), Listener("/classed")
    publisher = frames(plain, classed)
    fields = ("found", "x", "y", "column", "row", "area")
    for scene in (BUILTIN_SCENE, GREEN_LARGER, TOUCHING):
        publisher.publish(stamped(disc_scene(scene)))
        assert list(classed.next("pos_points").data) == list(plain.next("pos_points").data)
        plain_markers, classed_markers = plain.next("markers"), classed.next("markers")
        for marker in ("red", "green"):
            assert [getattr(getattr(classed_markers, marker), f) for f in fields] == \
                [getattr(getattr(plain_markers, marker), f) for f in fields]
        assert plain_markers.green.found and plain_markers.red.found
        assert {b.colour for b in classed.next("blobs").blobs} == {c["name"] for c in classes}
        plain.next("blobs")


def test_builtin_red_beside_a_green_class_lies_outside_the_class_green_marker(start_node, frames):
    """The built-in green would be the large pale blue disc; the class green
    is the vivid green disc, saturated as red is, which the red marker must
    not be."""
    import rospy
    green_class = {"name": "green", "hue": [40, 80], "saturation": [60, 255], "value": [40, 255]}
    rospy.set_param("/tandrik/colours", [green_class])
    start_node()
    listener = Listener(private=("red_mask",))
    publisher = frames(listener)
    frame = disc_scene([(150, 150, 45, bgr_of_hsv(115, 140, 200)), (400, 150, 25, GREEN),
                        (420, 350, 15, RED)])
    green = selected_marker(class_plane(frame, green_class["hue"], green_class["saturation"],
                                        green_class["value"]))
    red_plane = red_outside(frame, green)
    red = selected_marker(red_plane)
    assert abs(red[0][0] - 420) <= 1 and abs(red[0][1] - 350) <= 1
    publisher.publish(stamped(frame))

    assert list(listener.next("pos_points").data) == report_of(red) + [0.0] + report_of(green) + [0.0]
    assert np.array_equal(as_pixels(listener.next("tandrik/red_mask")), red_plane * 255)


def test_annotated_frame_marks_each_blob_in_its_class_colour(start_node, frames):
    import rospy
    rospy.set_param("/tandrik/colours", FIVE_CLASSES)
    start_node("_area_min:=%s" % AREA_MIN, "_area_max:=%s" % AREA_MAX)
    listener = Listener(private=("annotated",))
    publisher = frames(listener)
    frame = disc_scene(FIVE_SCENE)
    publisher.publish(stamped(frame))

    blobs = listener.next("blobs").blobs
    annotated = as_pixels(listener.next("tandrik/annotated"))
    hues = {c["name"]: c["hue"] for c in FIVE_CLASSES}
    assert {b.colour for b in blobs} == set(hues)
    for blob in blobs:
        low, high = hues[blob.colour]
        colour = bgr_of_hsv((low + high) // 2 if low <= high else (low + high + 180) // 2 % 180)
        # The box's left edge, and the name written above the box (clear of
        # the box's two-pixel line).
        assert tuple(annotated[blob.y + blob.height // 2, blob.x]) == colour, blob.colour
        label = (slice(max(blob.y - 24, 0), blob.y - 2), slice(blob.x, blob.x + 40))
        assert np.count_nonzero(np.all(annotated[label] == colour, axis=2)) > 20, blob.colour
        assert not np.all(frame[label] == colour, axis=2).any()
