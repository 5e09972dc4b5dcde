// What the camera asks of its device when it opens it: the frame size and
// rate, and exposure, gain and white balance fixed, since a camera that sets
// them itself moves every colour the finder thresholds. Each asked-for
// setting that the device does not take is one line; an unset one is not
// asked for, and the device keeps what it has.
#ifndef TANDRIK_DEVICE_CONTROLS_H
#define TANDRIK_DEVICE_CONTROLS_H

#include <string>
#include <vector>

#include <opencv2/videoio.hpp>

#include "camera/camera_settings.h"
#include "camera/frame_source.h"

namespace tandrik {

// The lines that say what `source` did not take, one a setting, each
// naming the parameter and what stays. A file or an image takes no
// setting of a device's; it plays at its own size.
std::vector<std::string> applyDeviceSettings(FrameSource& source, const CameraSettings& settings);

}  // namespace tandrik

#endif  // TANDRIK_DEVICE_CONTROLS_H
