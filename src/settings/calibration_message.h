// A camera's calibration as its driver sends it (sensor_msgs/CameraInfo),
// in the floor library's terms, without ROS: for the finder's placing and
// the tuner's outline of what the camera sees alike.
#ifndef TANDRIK_CALIBRATION_MESSAGE_H
#define TANDRIK_CALIBRATION_MESSAGE_H

#include <sensor_msgs/CameraInfo.h>

#include "floor/camera_geometry.h"

namespace tandrik {

// Every field of `info` that CameraGeometry::judge reads, as it stands.
CameraCalibration calibrationOf(const sensor_msgs::CameraInfo& info);

}  // namespace tandrik

#endif  // TANDRIK_CALIBRATION_MESSAGE_H
