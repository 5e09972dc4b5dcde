// Asks the device for the camera's settings through cv::VideoCapture::set,
// which returns false for a property the device (or a file's backend) does
// not take, and reads back what a device made of a size or rate it adjusts.
#include "camera/device_controls.h"

#include <cmath>
#include <sstream>

namespace tandrik {

namespace {

// V4L2_EXPOSURE_MANUAL and V4L2_EXPOSURE_APERTURE_PRIORITY
// (linux/v4l2-controls.h): OpenCV's V4L2 backend hands CAP_PROP_AUTO_EXPOSURE's
// value to V4L2_CID_EXPOSURE_AUTO as it is, and webcams know these two.
constexpr double kManualExposure = 1.0;
constexpr double kAutomaticExposure = 3.0;

struct Request
{
  int property;
  double value;
  std::string parameter;  // as the user set it: "~exposure 100"; empty: one it implies
};

std::string number(double value)
{
  std::ostringstream text;
  text << value;
  return text.str();
}

std::string flag(bool value)
{
  return value ? "true" : "false";
}

void askForExposure(const ImageControls& controls, std::vector<Request>& requests)
{
  // Automatic exposure off before the exposure it would otherwise overrule.
  if (controls.autoExposure)
    requests.push_back({cv::CAP_PROP_AUTO_EXPOSURE, *controls.autoExposure ? kAutomaticExposure : kManualExposure,
                        "~auto_exposure " + flag(*controls.autoExposure)});
  if (controls.exposure)
  {
    if (!controls.autoExposure)
      requests.push_back({cv::CAP_PROP_AUTO_EXPOSURE, kManualExposure, ""});
    requests.push_back({cv::CAP_PROP_EXPOSURE, *controls.exposure, "~exposure " + number(*controls.exposure)});
  }
}

void askForWhiteBalance(const ImageControls& controls, std::vector<Request>& requests)
{
  if (controls.autoWhiteBalance)
    requests.push_back({cv::CAP_PROP_AUTO_WB, *controls.autoWhiteBalance ? 1.0 : 0.0,
                        "~auto_white_balance " + flag(*controls.autoWhiteBalance)});
  if (controls.whiteBalance)
  {
    if (!controls.autoWhiteBalance)
      requests.push_back({cv::CAP_PROP_AUTO_WB, 0.0, ""});
    requests.push_back(
        {cv::CAP_PROP_WB_TEMPERATURE, *controls.whiteBalance, "~white_balance " + number(*controls.whiteBalance)});
  }
}

std::vector<Request> controlRequests(const ImageControls& controls)
{
  std::vector<Request> requests;
  askForExposure(controls, requests);
  if (controls.gain)
    requests.push_back({cv::CAP_PROP_GAIN, *controls.gain, "~gain " + number(*controls.gain)});
  askForWhiteBalance(controls, requests);
  return requests;
}

std::string notTaken(const SourceName& name, const std::string& parameter, const std::string& what)
{
  return name.given + " does not take " + parameter + ": " + what;
}

// A device adjusts a size or a rate it cannot give to one it can, and says
// so only when asked again.
void askForFormat(cv::VideoCapture& capture, const SourceName& name, const CameraSettings& settings,
                  std::vector<std::string>& lines)
{
  const struct
  {
    int property;
    double value;
    std::string parameter;
    double tolerance;
  } asked[] = {{cv::CAP_PROP_FRAME_WIDTH, static_cast<double>(settings.width), "~width", 0.5},
               {cv::CAP_PROP_FRAME_HEIGHT, static_cast<double>(settings.height), "~height", 0.5},
               {cv::CAP_PROP_FPS, settings.rate.value_or(0.0), "~rate", 0.5}};
  for (const auto& request : asked)
  {
    if (!(request.value > 0.0))
      continue;
    const std::string parameter = request.parameter + " " + number(request.value);
    if (!capture.set(request.property, request.value))
      lines.push_back(notTaken(name, parameter, "it stays as the device has it"));
    else if (std::abs(capture.get(request.property) - request.value) > request.tolerance)
      lines.push_back(notTaken(name, parameter, "it gives " + number(capture.get(request.property))));
  }
}

void refuseFormat(const SourceName& name, const CameraSettings& settings, std::vector<std::string>& lines)
{
  if (settings.width > 0)
    lines.push_back(notTaken(name, "~width " + std::to_string(settings.width), "its frames keep their own size"));
  if (settings.height > 0)
    lines.push_back(notTaken(name, "~height " + std::to_string(settings.height), "its frames keep their own size"));
}

}  // namespace

std::vector<std::string> applyDeviceSettings(FrameSource& source, const CameraSettings& settings)
{
  std::vector<std::string> lines;
  const SourceName& name = source.name();
  cv::VideoCapture* capture = source.capture();
  if (name.kind == SourceKind::Device)
    askForFormat(*capture, name, settings, lines);
  else
    refuseFormat(name, settings, lines);
  // An implied request that fails is said by the one it was made for.
  for (const Request& request : controlRequests(settings.controls))
    if ((!capture || !capture->set(request.property, request.value)) && !request.parameter.empty())
      lines.push_back(notTaken(name, request.parameter, "it stays as it is"));
  return lines;
}

}  // namespace tandrik
