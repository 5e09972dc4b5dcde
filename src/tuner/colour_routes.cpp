// The tuner's routes of the finder's colour classes (see tuner_api.h): the
// classes in force and their change, a class's ranges picked from a click,
// and the newest blobs of every class.
#include "tuner/tuner_api.h"

#include <algorithm>
#include <string>
#include <vector>

#include <ros/time.h>

#include "tuner/class_pick.h"
#include "tuner/colour_json.h"
#include "tuner/http_replies.h"

namespace tandrik {

void TunerApi::getColours(Response& response)
{
  std::vector<ClassRanges> classes;
  const bool announced = finder_.colours().inForce(classes);
  reply(response, 200, {{"announced", announced}, {"colours", classesJson(classes)}});
}

void TunerApi::answerColours(FinderColours::Answer answer, const std::string& why, Response& response)
{
  std::vector<ClassRanges> classes;
  finder_.colours().inForce(classes);
  switch (answer)
  {
    case FinderColours::Answer::Taken:
      reply(response, 200, {{"colours", classesJson(classes)}});
      return;
    case FinderColours::Answer::Refused:
      reply(response, 400, {{"error", why}, {"colours", classesJson(classes)}});
      return;
    case FinderColours::Answer::Busy:
      fail(response, 503, finder_.busyWhy());
      return;
    case FinderColours::Answer::Unreachable:
    case FinderColours::Answer::TimedOut:
    case FinderColours::Answer::Waiting:
      fail(response, 503, why);
      return;
  }
}

void TunerApi::postColours(const Request& request, Response& response)
{
  nlohmann::json body;
  if (!parseJson(request, body, response) ||
      !onlyKeys(body, {"colours", "colour"}, "a change is {\"colours\": [the classes]} or {\"colour\": a class}",
                response))
    return;
  if (body.contains("colours") == body.contains("colour"))
  {
    fail(response, 400, "a change is {\"colours\": [the classes]} or {\"colour\": a class}, one of them");
    return;
  }
  // One class is read as a list of one, its faults named alike.
  const bool one = body.contains("colour");
  std::vector<ClassRanges> classes;
  std::string why;
  if (!classesFromJson(one ? nlohmann::json::array({body["colour"]}) : body["colours"], classes, why))
  {
    fail(response, 400, why);
    return;
  }
  const FinderColours::Answer answer =
      one ? finder_.colours().changeClass(classes.front(), why) : finder_.colours().change(classes, why);
  answerColours(answer, why, response);
}

void TunerApi::postClassPick(const nlohmann::json& body, Response& response)
{
  if (!onlyKeys(body, {"colour", "column", "row"}, "a pick is {\"colour\", \"column\", \"row\"}", response))
    return;
  const nlohmann::json name = body.value("colour", nlohmann::json());
  if (!name.is_string())
  {
    fail(response, 400, "colour must be the name of a colour class in force");
    return;
  }
  cv::Point at;
  std::string outside;
  if (!clickFromJson(body, at.x, at.y, outside))
  {
    fail(response, 400, outside);
    return;
  }
  std::vector<ClassRanges> classes;
  finder_.colours().inForce(classes);
  const auto picked = std::find_if(classes.begin(), classes.end(),
                                   [&](const ClassRanges& colour) { return colour.name == name; });
  if (picked == classes.end())
  {
    fail(response, 400, "no colour class " + name.get<std::string>() +
                            " is in force: the finder's classes are those GET /colours lists");
    return;
  }
  // The listing's bounds as the finder lists blobs: its area band in force,
  // its most blobs a class from its start.
  NodeSettings settings;
  cv_bridge::CvImageConstPtr bgr;
  if (!inForce(settings, response) || !cameraFrame(bgr, response))
    return;
  if (!cv::Rect(0, 0, bgr->image.cols, bgr->image.rows).contains(at))
  {
    fail(response, 400, "column " + std::to_string(at.x) + ", row " + std::to_string(at.y) +
                            " is outside the camera frame");
    return;
  }
  // The class as in force: whether it is a grey one decides a grey pixel.
  HsvClass colour;
  if (!detectionClass(*picked, colour))
    colour = HsvClass();
  colour.name = picked->name;
  const BlobListBounds bounds{settings.detection.areaMin, settings.detection.areaMax, settings.maxBlobs};
  const ClassPickResult pick = pickClass(bgr->image, at, colour, bounds);
  if (!pick.picked)
  {
    fail(response, 400, pick.why);
    return;
  }
  // Only this class: another may change meanwhile, and stays as changed.
  std::string why;
  const FinderColours::Answer answer = finder_.colours().changeClass(rangesOf(pick.colour), why);
  answerColours(answer, why, response);
}

void TunerApi::getBlobs(Response& response)
{
  nlohmann::json blobs;
  if (!finder_.colours().newestBlobs(ros::Time::now(), blobs))
  {
    reply(response, 200, {{"blobs", nlohmann::json::array()}, {"on", false}});
    return;
  }
  blobs["on"] = true;
  reply(response, 200, blobs);
}

nlohmann::json TunerApi::classesHolding(int hue, int saturation, int value)
{
  std::vector<ClassRanges> classes;
  finder_.colours().inForce(classes);
  nlohmann::json names = nlohmann::json::array();
  for (const ClassRanges& ranges : classes)
  {
    HsvClass colour;
    if (detectionClass(ranges, colour) && inColourClass(colour, hue, saturation, value))
      names.push_back(colour.name);
  }
  return names;
}

}  // namespace tandrik
