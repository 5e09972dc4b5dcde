// The node's private parameters, read and checked (see settings.h).
#include "node/settings.h"

#include <cmath>
#include <sstream>

#include <ros/exceptions.h>

#include "node/parameters.h"

namespace tandrik {

namespace {

const int HUE_LIMIT = 179;
const int SATURATION_LIMIT = 255;

const char HUE_ALLOWED[] = "a whole number from 0 to 179, green_hue_min not above green_hue_max";
const char SATURATION_ALLOWED[] = "a whole number from 0 to 255";
const char AREA_ALLOWED[] = "numbers with 0 <= area_min < area_max";
const char ORIGIN_ALLOWED[] = "a whole number (pixels)";
const char RATE_ALLOWED[] = "a finite number above 0 (Hz)";
const char TOLERANCE_ALLOWED[] = "a number from 0 to 1 (a share of the camera's rate)";
const char STALL_ALLOWED[] = "a finite number above 0 (seconds)";

}  // namespace

std::string detectionProblem(const DetectionSettings& d)
{
  if (d.greenHueMin < 0 || d.greenHueMin > HUE_LIMIT)
    return parameterProblem("green_hue_min", parameterText(d.greenHueMin), HUE_ALLOWED);
  if (d.greenHueMax < 0 || d.greenHueMax > HUE_LIMIT)
    return parameterProblem("green_hue_max", parameterText(d.greenHueMax), HUE_ALLOWED);
  if (d.greenHueMin > d.greenHueMax)
    return parameterProblem("green_hue_min", parameterText(d.greenHueMin) + ", above green_hue_max " + parameterText(d.greenHueMax),
                   HUE_ALLOWED);
  if (d.redSaturationMin < 0 || d.redSaturationMin > SATURATION_LIMIT)
    return parameterProblem("red_saturation_min", parameterText(d.redSaturationMin), SATURATION_ALLOWED);
  // Written so that NaN fails too.
  if (!(d.areaMin >= 0.0))
    return parameterProblem("area_min", parameterText(d.areaMin), AREA_ALLOWED);
  if (!(d.areaMin < d.areaMax))
    return parameterProblem("area_max", parameterText(d.areaMax) + ", not above area_min " + parameterText(d.areaMin), AREA_ALLOWED);
  return std::string();
}

NodeSettings readSettings(const ros::NodeHandle& privateNode, const NodeSettings& defaults)
{
  NodeSettings s = defaults;
  DetectionSettings& d = s.detection;
  readIntParameter(privateNode, "green_hue_min", d.greenHueMin, HUE_ALLOWED);
  readIntParameter(privateNode, "green_hue_max", d.greenHueMax, HUE_ALLOWED);
  readIntParameter(privateNode, "red_saturation_min", d.redSaturationMin, SATURATION_ALLOWED);
  readDoubleParameter(privateNode, "area_min", d.areaMin, AREA_ALLOWED);
  readDoubleParameter(privateNode, "area_max", d.areaMax, AREA_ALLOWED);
  readIntParameter(privateNode, "origin_column", s.origin.x, ORIGIN_ALLOWED);
  readIntParameter(privateNode, "origin_row", s.origin.y, ORIGIN_ALLOWED);
  readDoubleParameter(privateNode, "rate", s.rate, RATE_ALLOWED);
  readBoolParameter(privateNode, "show_windows", s.showWindows);
  readBoolParameter(privateNode, "on_arrival", s.onArrival);
  readBoolParameter(privateNode, "console_lines", s.consoleLines);
  readStringParameter(privateNode, "image_transport", s.imageTransport,
                      "the name of an installed image transport, as \"raw\"");
  readDoubleParameter(privateNode, "diagnostic_rate_tolerance", s.health.rateTolerance, TOLERANCE_ALLOWED);
  readDoubleParameter(privateNode, "diagnostic_stall_timeout", s.health.stallSeconds, STALL_ALLOWED);

  const std::string why = detectionProblem(d);
  if (!why.empty())
    throw ros::InvalidParameterException(why);
  if (!(s.rate > 0.0) || !std::isfinite(s.rate))
    refuseParameter("rate", parameterText(s.rate), RATE_ALLOWED);
  if (!(s.health.rateTolerance >= 0.0 && s.health.rateTolerance <= 1.0))
    refuseParameter("diagnostic_rate_tolerance", parameterText(s.health.rateTolerance), TOLERANCE_ALLOWED);
  if (!(s.health.stallSeconds > 0.0) || !std::isfinite(s.health.stallSeconds))
    refuseParameter("diagnostic_stall_timeout", parameterText(s.health.stallSeconds), STALL_ALLOWED);
  return s;
}
}  // namespace tandrik
