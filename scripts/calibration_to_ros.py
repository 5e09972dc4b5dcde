#!/usr/bin/python3
"""Turns the camera calibration that opencv_interactive-calibration saves
(OpenCV's XML or YAML: cameraResolution, cameraMatrix, dist_coeffs) into
the YAML of camera_calibration_parsers, which camera drivers and
camera_info_manager read from a camera_info_url.

    calibration_to_ros.py cameraParameters.xml ~/.ros/camera_info/my_camera.yaml [--name my_camera]

The folder of the YAML is made when missing. --name is the camera's name
as its driver gives it to camera_info_manager, which warns when the file's
differs: still_camera for the package's still camera (tandrik/still_camera),
the driver's own for another. camera_info_manager takes letters, digits and
underscores.

The lens model is plumb_bob with OpenCV's 5 coefficients (k1 k2 p1 p2 k3);
the rectification is the identity and the projection is the camera matrix,
as for a single camera.
"""
import argparse
import os
import re
import sys


def read_opencv(path):
    """(width, height, 3x3 camera matrix, distortion list) from OpenCV's file."""
    import cv2
    try:
        storage = cv2.FileStorage(path, cv2.FILE_STORAGE_READ)
    except (cv2.error, SystemError):
        storage = None
    if storage is None or not storage.isOpened():
        raise ValueError(f"{path}: not a file OpenCV can read")
    try:
        # The size is saved as a sequence "width height", the rest as matrices.
        size = storage.getNode("cameraResolution")
        if not size.isSeq() or size.size() != 2:
            raise ValueError(f"{path}: no cameraResolution")
        width, height = (int(size.at(i).real()) for i in range(2))
        matrix = storage.getNode("cameraMatrix").mat()
        distortion = storage.getNode("dist_coeffs").mat()
    finally:
        storage.release()
    if matrix is None or matrix.shape != (3, 3):
        raise ValueError(f"{path}: no 3x3 cameraMatrix")
    if distortion is None or distortion.size not in (4, 5):
        raise ValueError(f"{path}: dist_coeffs must have 4 or 5 coefficients (k1 k2 p1 p2 [k3])")
    coefficients = [float(v) for v in distortion.ravel()] + [0.0] * (5 - distortion.size)
    if width <= 0 or height <= 0 or matrix[0, 0] <= 0 or matrix[1, 1] <= 0:
        raise ValueError(f"{path}: no calibration in it (size {width}x{height}, fx {matrix[0, 0]})")
    return width, height, matrix, coefficients


def ros_yaml(name, width, height, matrix, coefficients):
    def row(values):
        return "[" + ", ".join(repr(float(v)) for v in values) + "]"
    k = matrix.ravel()
    projection = [k[0], k[1], k[2], 0.0, k[3], k[4], k[5], 0.0, k[6], k[7], k[8], 0.0]
    return (f"image_width: {width}\nimage_height: {height}\ncamera_name: {name}\n"
            f"camera_matrix:\n  rows: 3\n  cols: 3\n  data: {row(k)}\n"
            f"distortion_model: plumb_bob\n"
            f"distortion_coefficients:\n  rows: 1\n  cols: 5\n  data: {row(coefficients)}\n"
            f"rectification_matrix:\n  rows: 3\n  cols: 3\n  data: {row([1, 0, 0, 0, 1, 0, 0, 0, 1])}\n"
            f"projection_matrix:\n  rows: 3\n  cols: 4\n  data: {row(projection)}\n")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("opencv_file", help="what opencv_interactive-calibration saved (cameraParameters.xml)")
    parser.add_argument("ros_file", help="the camera_calibration_parsers YAML to write")
    parser.add_argument("--name", default="camera",
                        help="the camera's name, as its driver gives it to camera_info_manager: "
                             "still_camera for the package's still camera (default camera)")
    args = parser.parse_args(argv)
    # camera_info_manager's own rule for a camera's name.
    if not re.fullmatch(r"[A-Za-z0-9_]+", args.name):
        sys.exit(f"calibration_to_ros: --name {args.name!r}: a camera's name is letters, digits and underscores")
    try:
        text = ros_yaml(args.name, *read_opencv(args.opencv_file))
    except ValueError as error:
        sys.exit(f"calibration_to_ros: {error}")
    folder = os.path.dirname(os.path.abspath(args.ros_file))
    try:
        os.makedirs(folder, exist_ok=True)
        with open(args.ros_file, "w") as f:
            f.write(text)
    except OSError as error:
        sys.exit(f"calibration_to_ros: cannot write {args.ros_file}: {error.strerror}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
