// The node's private parameters, read and checked (see settings.h) as the
// table of settings says.
#include "settings/settings.h"

#include <algorithm>
#include <locale>
#include <sstream>

#include <XmlRpcValue.h>
#include <ros/exceptions.h>

#include "floor/floor_geometry.h"
#include "settings/colour_settings.h"
#include "settings/parameters.h"
#include "settings/robot_settings.h"
#include "settings/settings_table.h"

namespace tandrik {

namespace {

// Reads the parameter of `setting`, if it is set, into `s`.
void readSetting(const ros::NodeHandle& privateNode, const Setting& setting, NodeSettings& s)
{
  // Reads the node's private parameters into a NodeSettings and checks them before anyone sees the
  // result. readSettings walks the settings table, letting readSetting fetch each plain value,
  // then reads the homography and the colours, which have forms of their own. settingsProblem next
  // tests the table's limits and the rules between settings, with floorProblem for those of the
  // floor. The robots come last, because their checks rest on colours and a floor frame already
  // accepted. Problem functions return text, empty for no fault, and the reading side throws it.
  SettingValue value = setting.get(s);
  switch (setting.type)
  {
  // The variant from `get` must hold the type the row declares, since std::get throws
  // std::bad_variant_access on another alternative.
  case SettingType::Int:
    readIntParameter(privateNode, setting.name, std::get<int>(value), setting.allowed);
    break;
  case SettingType::Double:
    readDoubleParameter(privateNode, setting.name, std::get<double>(value), setting.allowed);
    break;
  case SettingType::Bool:
    readBoolParameter(privateNode, setting.name, std::get<bool>(value));
    break;
  case SettingType::String:
    readStringParameter(privateNode, setting.name, std::get<std::string>(value), setting.allowed);
    break;
  }
  // Runs for an unset parameter too: the reader left the current value in `value`, so the same
  // value is written back.
  setting.set(s, value);
}

// Shared by the text form, the list form and floorProblem, so that the three refuse in the same
// words.
const char HOMOGRAPHY_ALLOWED[] =
    "nine finite numbers, row-major, of an invertible homography from pixels to the floor";

// Nine numbers from a list's text, "[a, b, ...]": the form a command line's
// _floor_homography:=[...] gives, which roscpp leaves a string.
bool parseNumbers(const std::string& text, cv::Matx33d& h)
{
  std::string inner = text;
  // Takes what lies between the first opening and the last closing bracket. Text without such a
  // pair is no list.
  const std::size_t open = inner.find('['), close = inner.rfind(']');
  if (open == std::string::npos || close == std::string::npos || close < open)
    return false;
  inner = inner.substr(open + 1, close - open - 1);
  // With commas made blanks the stream can split the numbers itself, so "[1, 0, 0]" and "[1 0 0]"
  // read alike.
  std::replace(inner.begin(), inner.end(), ',', ' ');
  std::istringstream in(inner);
  // Keeps the point as the decimal sign: under a global locale with a decimal comma, "0.5" would
  // otherwise stop after the 0.
  in.imbue(std::locale::classic());
  int count = 0;
  // Numbers past the ninth are counted but not stored: a list of ten ends with count 10 and is
  // refused, without writing beyond the matrix.
  for (double v; in >> v; ++count)
    if (count < 9)
      h.val[count] = v;
  // The loop also ends at something that is no number. Reaching the end of the text tells the two
  // apart: in "1, 2, x" the stream stops at the x, short of the end.
  return in.eof() && count == 9;
}


std::string homographyText(const cv::Matx33d& h)
{
  // The stream's default of six significant digits applies, so the refusal may show rounded
  // entries.
  std::ostringstream text;
  text << '[';
  for (int i = 0; i < 9; ++i)
    text << (i > 0 ? ", " : "") << h.val[i];
  text << ']';
  return text.str();
}

}  // namespace

void readFloorHomography(const ros::NodeHandle& privateNode, FloorSettings& floor)
{
  XmlRpc::XmlRpcValue value;
  if (!privateNode.getParam("floor_homography", value))
    return;
  // The command line's form, handled on its own because the nine numbers are still one text.
  if (value.getType() == XmlRpc::XmlRpcValue::TypeString)
  {
    cv::Matx33d given;
    if (!parseNumbers(static_cast<std::string>(value), given))
      refuseParameter("floor_homography", "\"" + static_cast<std::string>(value) + "\"", HOMOGRAPHY_ALLOWED);
    useFloorHomography(floor, given);
    return;
  }
  // The count is settled before any entry is indexed, so the loop below stays within the list.
  const bool list = value.getType() == XmlRpc::XmlRpcValue::TypeArray && value.size() == 9;
  if (!list)
    refuseParameter("floor_homography", value.getType() == XmlRpc::XmlRpcValue::TypeArray
                                            ? "a list of " + parameterText(value.size()) + " values"
                                            : "not a list",
                    HOMOGRAPHY_ALLOWED);
  cv::Matx33d given;
  for (int i = 0; i < 9; ++i)
  {
    // Each entry has its own type, as YAML makes 1 an int and 0.5 a double within the same list.
    XmlRpc::XmlRpcValue& entry = value[i];
    if (entry.getType() == XmlRpc::XmlRpcValue::TypeInt)
      given.val[i] = static_cast<int>(entry);
    else if (entry.getType() == XmlRpc::XmlRpcValue::TypeDouble)
      given.val[i] = static_cast<double>(entry);
    else
      refuseParameter("floor_homography", "a list holding " + entry.toXml(), HOMOGRAPHY_ALLOWED);
  }
  useFloorHomography(floor, given);
}

void useFloorHomography(FloorSettings& floor, const cv::Matx33d& given)
{
  // Set even for a matrix that is no homography, because floorProblem looks at the matrix only
  // when this flag is on. Callers must therefore run floorProblem after this.
  floor.hasHomography = true;
  // One that is no homography stays as given, for floorProblem to name.
  floor.homography = normalisedHomography(given).value_or(given);
}

// The rules between the floor's settings.
std::string floorProblem(const FloorSettings& floor)
{
  if (floor.hasHomography)
  {
    // An unusable matrix is reported ahead of a missing floor frame, and as it was given.
    if (!normalisedHomography(floor.homography))
      return parameterProblem("floor_homography", homographyText(floor.homography), HOMOGRAPHY_ALLOWED);
    if (floor.frame.empty())
      return parameterProblem("floor_homography", "given without ~floor_frame",
                              "only with ~floor_frame, the frame it places the markers in");
  }
  if (!floor.pairFrame.empty() && floor.frame.empty())
    return parameterProblem("pair_frame", "\"" + floor.pairFrame + "\" without ~floor_frame",
                            "only with ~floor_frame, the frame of the pair's pose");
  if (!floor.pairFrame.empty() && floor.pairFrame == floor.frame)
    return parameterProblem("pair_frame", "\"" + floor.pairFrame + "\", the floor frame itself",
                            "a frame other than ~floor_frame");
  // A covariance of nothing but the 1e-9 floor would tell a fuser to trust
  // the pair's place above all else.
  if (!floor.frame.empty() && floor.pixelSigma == 0.0 && floor.floorSigma == 0.0)
    return parameterProblem("pixel_sigma", "0 with ~floor_sigma 0",
                            "above 0, or ~floor_sigma above 0: no place on the floor is exact");
  // When both frames are missing, the floor frame is the one named.
  if (floor.track && (floor.frame.empty() || floor.pairFrame.empty()))
    return parameterProblem("track", floor.frame.empty() ? "true without ~floor_frame" : "true without ~pair_frame",
                            "only with ~floor_frame and ~pair_frame, the frames of the pair's odometry");
  return std::string();
}

std::string settingsProblem(const NodeSettings& s)
{
  // Single limits come before the rules between settings, so those rules can count on numbers in
  // range and free of NaN.
  for (const Setting& setting : settingsTable())
  {
    const std::string why = limitProblem(setting, setting.get(s));
    if (!why.empty())
      return why;
  }
  const DetectionSettings& d = s.detection;
  // Equal limits pass: 60 and 60 leave a band of a single hue. The names given to findSetting here
  // must exist in the table, since its result is used without a null test.
  if (d.greenHueMin > d.greenHueMax)
    return parameterProblem("green_hue_min",
                            parameterText(d.greenHueMin) + ", above green_hue_max " + parameterText(d.greenHueMax),
                            findSetting("green_hue_min")->allowed);
  // Strict, unlike the hues: 50 and 50 is refused, since no area lies both above and below 50. Two
  // infinite limits fail for the same reason.
  if (!(d.areaMin < d.areaMax))
    return parameterProblem("area_max",
                            parameterText(d.areaMax) + ", not above area_min " + parameterText(d.areaMin),
                            findSetting("area_max")->allowed);
  const std::string colours = coloursProblem(s.colours);
  if (!colours.empty())
    return colours;
  return floorProblem(s.floor);
}

namespace {

// A robot on the pair's frame: both would be broadcast from the floor frame
// to it (with ~pair_tf), or be the child of two odometries (with ~track).
std::string robotOnThePairsFrame(const NodeSettings& s)
{
  // With neither output on, the pair's frame has no parent or odometry to compete with, and a
  // robot may carry the same name.
  if (!s.floor.pairTf && !s.floor.track)
    return std::string();
  return robotFrameTakenError(s.robots, s.floor.pairFrame, "the pair's frame (~pair_frame)");
}

}  // namespace

NodeSettings readSettings(const ros::NodeHandle& privateNode, const NodeSettings& defaults)
{
  // Work goes on in a copy, so a refusal halfway leaves the caller's defaults unchanged.
  NodeSettings s = defaults;
  for (const Setting& setting : settingsTable())
    readSetting(privateNode, setting, s);
  readFloorHomography(privateNode, s.floor);
  readColours(privateNode, s.colours);
  const std::string why = settingsProblem(s);
  if (!why.empty())
    throw ros::InvalidParameterException(why);
  // Must follow the check above: the names in force come from s.colours, and a robot is judged
  // against s.floor.frame.
  s.robots = readRobots(privateNode, colourNamesInForce(s.colours), s.floor.frame);
  const std::string clash = robotOnThePairsFrame(s);
  if (!clash.empty())
    throw ros::InvalidParameterException(clash);
  return s;
}

}  // namespace tandrik
