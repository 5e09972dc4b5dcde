// The tuner's routes of the floor measured with a marker (see tuner_api.h):
// the finder's floor output, its robots, and the outline of what its camera
// sees (through the homography in use, or the camera's calibration and tf),
// the spots, and the homography they give handed to the finder.
#include "tuner/tuner_api.h"

#include <cmath>
#include <cstddef>
#include <mutex>
#include <string>

#include <ros/time.h>

#include "floor/floor_geometry.h"
#include "tuner/floor_outline.h"
#include "tuner/http_replies.h"
#include "tuner/report_json.h"

namespace tandrik {

namespace {

// Frames a spot's marker is measured over.
constexpr int SPOT_FRAMES = 10;

// json["outline"] through the camera's calibration and tf, when both are known.
void addCameraOutline(FinderLink& finder, const std::string& floorFrame, const cv::Size& frame, nlohmann::json& json)
{
  // Without a homography the finder places the markers through the camera's
  // calibration and tf: the outline is cast the same way, onto the frames
  // the calibration is for (the finder places none of another size).
  CameraGeometry camera;
  CameraPose pose;
  std::string why;
  if (!finder.cameraOnFloor(floorFrame, camera, pose, why))
    return;
  if (frame.width > 0 && frame != camera.frameSize())
    return;
  json["outline"] = floorOutline(camera, pose);
}

}  // namespace

void TunerApi::getFloor(const Request& request, Response& response)
{
  // The page knows the frame's size from its stream; a homography's outline
  // needs it.
  int width = 0, height = 0;
  if (request.has_param("width") &&
      (!queryInt(request, "width", width, response) || !queryInt(request, "height", height, response)))
    return;
  // Both asked for each time: each is received only while asked for.
  tandrik::FloorMarkerPair floor;
  const bool floorOn = finder_.newestFloor(floor);
  const tandrik::RobotArrayConstPtr robots = finder_.newestRobots();
  if (!floorOn && !robots)
  {
    reply(response, 200, {{"on", false}});
    return;
  }
  const ros::Time now = ros::Time::now();
  nlohmann::json json = floorOn ? floorJson(floor, now) : nlohmann::json{{"on", false}};
  if (robots)
    json["robots"] = robotsJson(*robots, now);
  addOutline(floorOn ? floor.header.frame_id : robots->header.frame_id, cv::Size(width, height), json);
  reply(response, 200, json);
}

void TunerApi::addOutline(const std::string& floorFrame, const cv::Size& frame, nlohmann::json& json)
{
  cv::Matx33d imageToFloor;
  bool known = false;
  {
    const std::lock_guard<std::mutex> lock(spotsMutex_);
    known = floorUsed_;
    imageToFloor = usedHomography_;
  }
  known = known || finder_.startupHomography(imageToFloor);
  if (!known)
    addCameraOutline(finder_, floorFrame, frame, json);
  else if (frame.width > 0 && frame.height > 0 && frame.width <= 100000 && frame.height <= 100000)
    json["outline"] = floorOutline(homographyFacingTheFloor(imageToFloor, frame), frame.width, frame.height);
}

nlohmann::json TunerApi::spotsJson() const
{
  nlohmann::json spots = nlohmann::json::array();
  for (size_t i = 0; i < spots_.size(); ++i)
  {
    nlohmann::json spot = {{"marker", spotMarkers_[i]}, {"x", spots_[i].place.x}, {"y", spots_[i].place.y},
                           {"column", spots_[i].pixel.x}, {"row", spots_[i].pixel.y}};
    if (spotPlaced_[i].first)
      spot["finder_error_cm"] = 100.0 * std::hypot(spotPlaced_[i].second.x - spots_[i].place.x,
                                                   spotPlaced_[i].second.y - spots_[i].place.y);
    spots.push_back(spot);
  }
  return {{"spots", spots}, {"fit", fitJson(fitFloor(spots_))}};
}

void TunerApi::getSpots(Response& response)
{
  const std::lock_guard<std::mutex> lock(spotsMutex_);
  reply(response, 200, spotsJson());
}

void TunerApi::postSpot(const Request& request, Response& response)
{
  nlohmann::json body;
  if (!parseJson(request, body, response))
    return;
  if (!onlyKeys(body, {"marker", "x", "y"}, "a spot is {\"marker\", \"x\", \"y\"}", response))
    return;
  const nlohmann::json marker = body.value("marker", nlohmann::json());
  const nlohmann::json x = body.value("x", nlohmann::json());
  const nlohmann::json y = body.value("y", nlohmann::json());
  if (marker != "green" && marker != "red")
  {
    fail(response, 400, "marker must be \"green\" or \"red\"");
    return;
  }
  if (!x.is_number() || !y.is_number() || !std::isfinite(x.get<double>()) || !std::isfinite(y.get<double>()))
  {
    fail(response, 400, "x and y must be numbers: where the marker stands, in metres in the floor frame");
    return;
  }
  FloorSpot spot;
  spot.place = cv::Point2d(x.get<double>(), y.get<double>());
  std::string why;
  if (!finder_.stillMarker(marker.get<std::string>(), SPOT_FRAMES, spot.pixel, why))
  {
    fail(response, 409, why);
    return;
  }
  // Where the finder itself places the marker now, if its floor output is on.
  tandrik::FloorMarkerPair floor;
  const bool floorOn = finder_.newestFloor(floor);
  const tandrik::FloorMarker& placed = marker == "green" ? floor.green : floor.red;
  const std::lock_guard<std::mutex> lock(spotsMutex_);
  why = spotProblem(spots_, spot);
  if (!why.empty())
  {
    fail(response, 422, "the spot is not added: " + why);
    return;
  }
  spots_.push_back(spot);
  spotMarkers_.push_back(marker.get<std::string>());
  spotPlaced_.emplace_back(floorOn && placed.found, cv::Point2d(placed.point.x, placed.point.y));
  reply(response, 200, spotsJson());
}

void TunerApi::deleteSpot(const Request& request, Response& response)
{
  const std::lock_guard<std::mutex> lock(spotsMutex_);
  const std::string number = request.matches[1];
  const size_t index = number.size() < 6 ? std::stoul(number) : spots_.size();
  if (index >= spots_.size())
  {
    fail(response, 404, "no spot " + number + ": there are " + std::to_string(spots_.size()) +
                            " (numbered from 0)");
    return;
  }
  spots_.erase(spots_.begin() + static_cast<std::ptrdiff_t>(index));
  spotMarkers_.erase(spotMarkers_.begin() + static_cast<std::ptrdiff_t>(index));
  spotPlaced_.erase(spotPlaced_.begin() + static_cast<std::ptrdiff_t>(index));
  reply(response, 200, spotsJson());
}

void TunerApi::postUse(const Request& request, Response& response)
{
  nlohmann::json body = nlohmann::json::object();
  if (!request.body.empty() && !parseJson(request, body, response))
    return;
  const nlohmann::json frame = body.value("floor_frame", nlohmann::json(""));
  if (!frame.is_string())
  {
    fail(response, 400, "floor_frame must be a frame's name");
    return;
  }
  FloorFit fit;
  {
    const std::lock_guard<std::mutex> lock(spotsMutex_);
    fit = fitFloor(spots_);
  }
  if (!fit.found)
  {
    fail(response, 409, "no homography yet: " + fit.why);
    return;
  }
  std::string why;
  switch (finder_.useFloorHomography(fit.imageToFloor, frame.get<std::string>(), why))
  {
    case FinderLink::Use::Taken:
    {
      const std::lock_guard<std::mutex> lock(spotsMutex_);
      floorUsed_ = true;
      usedHomography_ = fit.imageToFloor;
      if (!frame.get<std::string>().empty())
        usedFrame_ = frame.get<std::string>();
      reply(response, 200, fitJson(fit));
      return;
    }
    case FinderLink::Use::Refused:
      fail(response, 409, "the finder refused it: " + why);
      return;
    case FinderLink::Use::Unreachable:
    case FinderLink::Use::TimedOut:
    case FinderLink::Use::Busy:
      fail(response, 503, why);
      return;
  }
}

}  // namespace tandrik
