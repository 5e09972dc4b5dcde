// The tuner's HTTP interface: the page, its JPEG streams and the JSON
// requests of the page and of scripts, each answered through the finder
// link; and the checks that keep another site's page from using it.
#ifndef TANDRIK_TUNER_API_H
#define TANDRIK_TUNER_API_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <cv_bridge/cv_bridge.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tuner/finder_link.h"
#include "tuner/floor_spots.h"
#include "tuner/image_stream.h"
#include "tuner/loopback_names.h"

namespace tandrik {

struct TunerOptions
{
  std::string finder = "tandrik";  // the finder's name
  std::string camera;              // its camera topic; empty: its gscam/image_raw
  std::string address = "127.0.0.1";
  int port = 8080;
  std::string saveTo;  // empty: tandrik.yaml in the ROS home folder
  double streamRate = 15.0;
  std::string tokenFile;  // empty: a new token at each start, when one is needed
};

class TunerApi
{
public:
  // `saveTo` is resolved; `layout` is the text of config/tandrik.yaml;
  // `token`, when not empty, is what every request must carry.
  TunerApi(FinderLink& finder, const TunerOptions& options, std::string saveTo, std::string layout,
           std::string token = "");

  void serveOn(httplib::Server& server);

private:
  using Request = httplib::Request;
  using Response = httplib::Response;

  bool allowed(const Request& request, Response& response) const;
  // The request carries the token, in its query or its cookie; one in the
  // query is also set as the cookie.
  bool carriesToken(const Request& request, Response& response) const;
  void stream(const std::string& name, Response& response);
  void getSettings(Response& response);
  void postSettings(const Request& request, Response& response);
  void getPixel(const Request& request, Response& response);
  void postPick(const Request& request, Response& response);
  // The colour classes' routes, in colour_routes.cpp.
  void getColours(Response& response);
  void postColours(const Request& request, Response& response);
  void postClassPick(const nlohmann::json& body, Response& response);
  void getBlobs(Response& response);
  void answerColours(FinderColours::Answer answer, const std::string& why, Response& response);
  // The names of the classes in force that hold a pixel of this colour.
  nlohmann::json classesHolding(int hue, int saturation, int value);
  void getReport(Response& response);
  void getStatus(Response& response);
  void postSave(Response& response);
  void getFloor(const Request& request, Response& response);
  // json["outline"]: what the camera sees of the floor in `floorFrame`, for
  // frames of `frame`'s size (0 by 0: not known).
  void addOutline(const std::string& floorFrame, const cv::Size& frame, nlohmann::json& json);
  void getSpots(Response& response);
  void postSpot(const Request& request, Response& response);
  void deleteSpot(const Request& request, Response& response);
  void postUse(const Request& request, Response& response);
  // The spots and the homography they give, as JSON; `spotsMutex_` held.
  nlohmann::json spotsJson() const;

  // The values in force into `settings`, or a 503 in `response`.
  bool inForce(NodeSettings& settings, Response& response);
  // The camera's next frame as BGR into `bgr`, or a 503 in `response`. The
  // frame may be a view of the message's pixels, which `bgr` keeps.
  bool cameraFrame(cv_bridge::CvImageConstPtr& bgr, Response& response);
  void answerChange(FinderLink::Change change, const NodeSettings& settings, Response& response);

  FinderLink& finder_;
  const TunerOptions options_;
  const std::string saveTo_;
  const std::string layout_;
  const bool loopbackOnly_;
  const std::string token_;
  std::map<std::string, std::unique_ptr<ImageStream>> streams_;
  // The floor measured with a marker: where it was seen and where it stands.
  mutable std::mutex spotsMutex_;
  std::vector<FloorSpot> spots_;
  std::vector<std::string> spotMarkers_;  // "green" or "red", for each spot
  // Where the finder placed each spot's marker itself (a calibrated camera
  // and tf, or a homography in use), when it did: the check of its floor.
  std::vector<std::pair<bool, cv::Point2d>> spotPlaced_;
  // The homography the finder took from here, for Save.
  bool floorUsed_ = false;
  cv::Matx33d usedHomography_;
  std::string usedFrame_;
};

}  // namespace tandrik

#endif  // TANDRIK_TUNER_API_H
