// Reads the camera's private parameters, each checked for its type and
// range with a line that names it; unset ones keep their defaults.
#include "camera/camera_settings.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

#include <XmlRpcValue.h>

namespace tandrik {

namespace {

[[noreturn]] void refuse(const std::string& name, const std::string& what)
{
  throw std::invalid_argument("parameter ~" + name + " " + what);
}

std::optional<XmlRpc::XmlRpcValue> lookUp(const ros::NodeHandle& node, const std::string& name)
{
  XmlRpc::XmlRpcValue value;
  if (!node.getParam(name, value))
    return std::nullopt;
  return value;
}

// A whole number is fine where a number is asked for, as rosparam writes
// "10" for 10.0.
std::optional<double> optionalNumber(const ros::NodeHandle& node, const std::string& name)
{
  std::optional<XmlRpc::XmlRpcValue> value = lookUp(node, name);
  if (!value)
    return std::nullopt;
  if (value->getType() == XmlRpc::XmlRpcValue::TypeInt)
    return static_cast<double>(static_cast<int>(*value));
  if (value->getType() != XmlRpc::XmlRpcValue::TypeDouble || !std::isfinite(static_cast<double>(*value)))
    refuse(name, "must be a number");
  return static_cast<double>(*value);
}

std::optional<bool> optionalFlag(const ros::NodeHandle& node, const std::string& name)
{
  std::optional<XmlRpc::XmlRpcValue> value = lookUp(node, name);
  if (!value)
    return std::nullopt;
  if (value->getType() != XmlRpc::XmlRpcValue::TypeBoolean)
    refuse(name, "must be true or false");
  return static_cast<bool>(*value);
}

// Empty, as a launch file passes an unset argument: the default.
std::string text(const ros::NodeHandle& node, const std::string& name, const std::string& fallback)
{
  std::optional<XmlRpc::XmlRpcValue> value = lookUp(node, name);
  if (!value)
    return fallback;
  if (value->getType() != XmlRpc::XmlRpcValue::TypeString)
    refuse(name, "must be a string");
  const std::string given = static_cast<std::string>(*value);
  return given.empty() ? fallback : given;
}

// rosrun's _device:=0 arrives as a whole number: a device's index.
std::string device(const ros::NodeHandle& node)
{
  std::optional<XmlRpc::XmlRpcValue> value = lookUp(node, "device");
  if (value && value->getType() == XmlRpc::XmlRpcValue::TypeInt)
  {
    if (static_cast<int>(*value) < 0)
      refuse("device", "is " + std::to_string(static_cast<int>(*value)) + ": a device's index is 0 or above");
    return std::to_string(static_cast<int>(*value));
  }
  return text(node, "device", CameraSettings().device);
}

int frameSide(const ros::NodeHandle& node, const std::string& name)
{
  std::optional<XmlRpc::XmlRpcValue> value = lookUp(node, name);
  if (!value)
    return 0;
  if (value->getType() != XmlRpc::XmlRpcValue::TypeInt || static_cast<int>(*value) < 0)
    refuse(name, "must be a whole number of pixels, 0 or above (0: the device's own)");
  return static_cast<int>(*value);
}

// A frame's period is kept in steady_clock's nanoseconds: the fastest rate
// is the one whose period is still one of them (a faster one would round to
// none, and the frames would come unpaced); the slowest is the finder's, a
// period of 2147483647 s, well inside the nanoseconds' 64 bits.
constexpr double FASTEST_RATE = 1e9;
constexpr double SLOWEST_RATE = 1.0 / 2147483647.0;

std::optional<double> rate(const ros::NodeHandle& node)
{
  std::optional<double> value = optionalNumber(node, "rate");
  if (value && !(*value >= SLOWEST_RATE && *value <= FASTEST_RATE))
  {
    std::ostringstream why;
    why << "is " << *value << ": must be from 1/2147483647 to 1e9 frames a second, so that a frame lasts from 1 ns "
        << "to 2147483647 s";
    refuse("rate", why.str());
  }
  return value;
}

ImageControls imageControls(const ros::NodeHandle& node)
{
  ImageControls controls;
  controls.autoExposure = optionalFlag(node, "auto_exposure");
  controls.exposure = optionalNumber(node, "exposure");
  controls.gain = optionalNumber(node, "gain");
  controls.autoWhiteBalance = optionalFlag(node, "auto_white_balance");
  controls.whiteBalance = optionalNumber(node, "white_balance");
  if (controls.autoExposure.value_or(false) && controls.exposure)
    refuse("exposure", "fixes the exposure, and ~auto_exposure is true");
  if (controls.autoWhiteBalance.value_or(false) && controls.whiteBalance)
    refuse("white_balance", "fixes the white balance, and ~auto_white_balance is true");
  return controls;
}

}  // namespace

CameraSettings readCameraSettings(const ros::NodeHandle& privateNode, const std::string& defaultName)
{
  CameraSettings settings;
  settings.device = device(privateNode);
  settings.width = frameSide(privateNode, "width");
  settings.height = frameSide(privateNode, "height");
  settings.rate = rate(privateNode);
  settings.frameId = text(privateNode, "frame_id", settings.frameId);
  settings.calibrationUrl = text(privateNode, "camera_info_url", "");
  settings.cameraName = text(privateNode, "camera_name", defaultName);
  settings.loop = optionalFlag(privateNode, "loop").value_or(settings.loop);
  settings.controls = imageControls(privateNode);
  return settings;
}

}  // namespace tandrik
