// The node's private parameters, read and checked (see settings.h).
#include "node/settings.h"

#include <cmath>
#include <sstream>

#include <XmlRpcValue.h>
#include <ros/exceptions.h>

namespace {

const int HUE_LIMIT = 179;
const int SATURATION_LIMIT = 255;

std::string describe(XmlRpc::XmlRpcValue& value)
{
  std::ostringstream text;
  switch (value.getType())
  {
  case XmlRpc::XmlRpcValue::TypeString:
    text << '"' << static_cast<std::string&>(value) << "\" (a string)";
    break;
  case XmlRpc::XmlRpcValue::TypeBoolean:
    text << (static_cast<bool>(value) ? "true" : "false") << " (a bool)";
    break;
  case XmlRpc::XmlRpcValue::TypeDouble:
    text << static_cast<double>(value) << " (a double)";
    break;
  case XmlRpc::XmlRpcValue::TypeArray:
    text << "a list";
    break;
  case XmlRpc::XmlRpcValue::TypeStruct:
    text << "a dictionary";
    break;
  default:
    text << "a value of another type";
    break;
  }
  return text.str();
}

std::string problem(const std::string& name, const std::string& value, const std::string& allowed)
{
  return "parameter ~" + name + " is " + value + ": allowed " + allowed;
}

[[noreturn]] void refuse(const std::string& name, const std::string& value, const std::string& allowed)
{
  throw ros::InvalidParameterException(problem(name, value, allowed));
}

template <typename T>
std::string text(T value)
{
  std::ostringstream out;
  out << value;
  return out.str();
}

// Each reader leaves `target` alone when the parameter is not set.
void readInt(const ros::NodeHandle& node, const std::string& name, int& target, const std::string& allowed)
{
  XmlRpc::XmlRpcValue value;
  if (!node.getParam(name, value))
    return;
  if (value.getType() != XmlRpc::XmlRpcValue::TypeInt)
    refuse(name, describe(value), allowed);
  target = static_cast<int>(value);
}

// A whole number is a number too: "area_min: 50" means 50.0.
void readDouble(const ros::NodeHandle& node, const std::string& name, double& target,
                const std::string& allowed)
{
  XmlRpc::XmlRpcValue value;
  if (!node.getParam(name, value))
    return;
  if (value.getType() == XmlRpc::XmlRpcValue::TypeInt)
    target = static_cast<int>(value);
  else if (value.getType() == XmlRpc::XmlRpcValue::TypeDouble)
    target = static_cast<double>(value);
  else
    refuse(name, describe(value), allowed);
}

void readBool(const ros::NodeHandle& node, const std::string& name, bool& target)
{
  XmlRpc::XmlRpcValue value;
  if (!node.getParam(name, value))
    return;
  if (value.getType() != XmlRpc::XmlRpcValue::TypeBoolean)
    refuse(name, describe(value), "true or false");
  target = static_cast<bool>(value);
}

const char HUE_ALLOWED[] = "a whole number from 0 to 179, green_hue_min not above green_hue_max";
const char SATURATION_ALLOWED[] = "a whole number from 0 to 255";
const char AREA_ALLOWED[] = "numbers with 0 <= area_min < area_max";
const char ORIGIN_ALLOWED[] = "a whole number (pixels)";
const char RATE_ALLOWED[] = "a finite number above 0 (Hz)";

}  // namespace

std::string detectionProblem(const DetectionSettings& d)
{
  if (d.greenHueMin < 0 || d.greenHueMin > HUE_LIMIT)
    return problem("green_hue_min", text(d.greenHueMin), HUE_ALLOWED);
  if (d.greenHueMax < 0 || d.greenHueMax > HUE_LIMIT)
    return problem("green_hue_max", text(d.greenHueMax), HUE_ALLOWED);
  if (d.greenHueMin > d.greenHueMax)
    return problem("green_hue_min", text(d.greenHueMin) + ", above green_hue_max " + text(d.greenHueMax),
                   HUE_ALLOWED);
  if (d.redSaturationMin < 0 || d.redSaturationMin > SATURATION_LIMIT)
    return problem("red_saturation_min", text(d.redSaturationMin), SATURATION_ALLOWED);
  // Written so that NaN fails too.
  if (!(d.areaMin >= 0.0))
    return problem("area_min", text(d.areaMin), AREA_ALLOWED);
  if (!(d.areaMin < d.areaMax))
    return problem("area_max", text(d.areaMax) + ", not above area_min " + text(d.areaMin), AREA_ALLOWED);
  return std::string();
}

NodeSettings readSettings(const ros::NodeHandle& privateNode, const NodeSettings& defaults)
{
  NodeSettings s = defaults;
  DetectionSettings& d = s.detection;
  readInt(privateNode, "green_hue_min", d.greenHueMin, HUE_ALLOWED);
  readInt(privateNode, "green_hue_max", d.greenHueMax, HUE_ALLOWED);
  readInt(privateNode, "red_saturation_min", d.redSaturationMin, SATURATION_ALLOWED);
  readDouble(privateNode, "area_min", d.areaMin, AREA_ALLOWED);
  readDouble(privateNode, "area_max", d.areaMax, AREA_ALLOWED);
  readInt(privateNode, "origin_column", s.origin.x, ORIGIN_ALLOWED);
  readInt(privateNode, "origin_row", s.origin.y, ORIGIN_ALLOWED);
  readDouble(privateNode, "rate", s.rate, RATE_ALLOWED);
  readBool(privateNode, "show_windows", s.showWindows);
  readBool(privateNode, "on_arrival", s.onArrival);

  const std::string why = detectionProblem(d);
  if (!why.empty())
    throw ros::InvalidParameterException(why);
  if (!(s.rate > 0.0) || !std::isfinite(s.rate))
    refuse("rate", text(s.rate), RATE_ALLOWED);
  return s;
}
