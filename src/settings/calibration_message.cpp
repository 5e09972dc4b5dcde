// A camera's calibration message in the floor library's terms (see
// calibration_message.h).
#include "settings/calibration_message.h"

namespace tandrik {

// Copies field by field, unchecked and unscaled, so zeros or an empty D reach the caller as sent.
CameraCalibration calibrationOf(const sensor_msgs::CameraInfo& info)
{
  CameraCalibration calibration;
  calibration.width = info.width;
  calibration.height = info.height;
  calibration.distortionModel = info.distortion_model;
  calibration.D = info.D;
  // Matx33d copies the nine doubles row by row, as the message orders them: K(0, 2) is info.K[2].
  calibration.K = cv::Matx33d(info.K.data());
  calibration.binningX = info.binning_x;
  calibration.binningY = info.binning_y;
  calibration.roiX = info.roi.x_offset;
  calibration.roiY = info.roi.y_offset;
  calibration.roiWidth = info.roi.width;
  calibration.roiHeight = info.roi.height;
  return calibration;
}

}  // namespace tandrik
