// The camera's settings as its private parameters give them: where its
// frames come from, what to ask of a device, its frame id and calibration.
// An unset optional leaves the device as it is.
#ifndef TANDRIK_CAMERA_SETTINGS_H
#define TANDRIK_CAMERA_SETTINGS_H

#include <optional>
#include <string>

#include <ros/node_handle.h>

namespace tandrik {

// The controls that move every colour when the camera sets them itself.
struct ImageControls
{
  std::optional<bool> autoExposure;
  std::optional<double> exposure;
  std::optional<double> gain;
  std::optional<bool> autoWhiteBalance;
  std::optional<double> whiteBalance;  // colour temperature, K
};

struct CameraSettings
{
  std::string device = "/dev/video0";
  int width = 0;   // 0: the device's own
  int height = 0;
  std::optional<double> rate;  // frames a second; unset: the source's own
  std::string frameId = "camera";
  std::string calibrationUrl;
  std::string cameraName;
  bool loop = true;
  ImageControls controls;
};

// Reads ~device, ~width, ~height, ~rate, ~frame_id, ~camera_info_url,
// ~camera_name (`defaultName` when unset), ~loop and the image controls.
// Throws std::invalid_argument with one line that names the parameter for a
// value of the wrong type or out of range.
CameraSettings readCameraSettings(const ros::NodeHandle& privateNode, const std::string& defaultName);

}  // namespace tandrik

#endif  // TANDRIK_CAMERA_SETTINGS_H
