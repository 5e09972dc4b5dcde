// The node's settings: private parameters read once at start-up, their
// defaults, and the checks that keep a bad value from ever taking effect.
#ifndef TANDRIK_SETTINGS_H
#define TANDRIK_SETTINGS_H

#include <cstddef>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>
#include <ros/node_handle.h>

#include "detection/colour_classes.h"
#include "detection/detection_settings.h"
#include "floor/robot_config.h"
#include "health/health_limits.h"
#include "settings/floor_settings.h"

namespace tandrik {

// Where the output frame's origin lies in the camera image.
const cv::Point DEFAULT_ORIGIN(640, 800);

struct NodeSettings
{
  DetectionSettings detection;
  cv::Point origin = DEFAULT_ORIGIN;
  double rate = 10.0;       // main loop rate, Hz
  bool showWindows = true;  // false: never open a window
  bool onArrival = false;   // true: each frame is handled as it arrives
  bool consoleLines = true; // false: no console lines for each frame
  std::string imageTransport = "raw";  // image_transport's name of the camera's transport
  HealthLimits health;      // when /diagnostics turns from OK
  FloorSettings floor;      // the markers on the floor, when asked for
  std::vector<HsvClass> colours;  // ~colours; none: the built-in green and red
  std::size_t maxBlobs = 32;         // ~max_blobs: the most blobs of a class on `blobs`
  std::vector<RobotConfig> robots;   // ~robots, checked against the classes read with them; none: no robots
};

// Reads the private parameters of `privateNode` (a handle on "~"), each one
// that is not set keeping its value in `defaults`. A value of the wrong type
// or out of range throws ros::InvalidParameterException, whose text is one
// line naming the parameter, its value and what is allowed. ~robots is read
// last, once every other setting holds, against the colour classes read
// (robot_settings.h); its refusals name the robot.
NodeSettings readSettings(const ros::NodeHandle& privateNode,
                          const NodeSettings& defaults = NodeSettings());

// The first rule that `settings` breaks (a limit of the table of settings,
// or a rule between two of them), as "parameter ~name is value: allowed
// ...", or an empty string when it breaks none.
std::string settingsProblem(const NodeSettings& settings);

// ~floor_homography of `privateNode`, if it is set, into `floor`: nine
// numbers, as a list or as its text (what _floor_homography:=[...] on a
// command line leaves). Anything else throws as readSettings does.
void readFloorHomography(const ros::NodeHandle& privateNode, FloorSettings& floor);

// `given` as the floor's homography, in its normalised form (see
// normalisedHomography) when it is one: every non-zero multiple of a
// homography then places alike. How ~floor_homography and
// ~set_floor_homography both take one.
void useFloorHomography(FloorSettings& floor, const cv::Matx33d& given);

// The first rule between the floor's settings that `floor` breaks, in the
// same words, or an empty string.
std::string floorProblem(const FloorSettings& floor);

}  // namespace tandrik

#endif  // TANDRIK_SETTINGS_H
