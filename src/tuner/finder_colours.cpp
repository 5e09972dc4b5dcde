// The tuner's link to the finder's colour classes (see finder_colours.h).
#include "tuner/finder_colours.h"

#include <algorithm>
#include <utility>

#include <ros/names.h>

#include "tandrik/BlobArray.h"
#include "tandrik/ColourClassArray.h"
#include "tandrik/SetColours.h"
#include "tuner/report_json.h"
#include "tuner/timed_service_call.h"

namespace tandrik {

namespace {

// Blobs older than this are not shown; none asked for this long, and the
// tuner lets them go.
constexpr std::chrono::seconds BLOBS_FRESH(2);
constexpr std::chrono::seconds BLOBS_IDLE(5);

ClassRanges fromMessage(const tandrik::ColourClass& message)
{
  return ClassRanges{message.name, message.hue, message.saturation, message.value};
}

tandrik::ColourClass toMessage(const ClassRanges& ranges)
{
  tandrik::ColourClass message;
  message.name = ranges.name;
  message.hue = ranges.hue;
  message.saturation = ranges.saturation;
  message.value = ranges.value;
  return message;
}

nlohmann::json blobJson(const tandrik::Blob& blob)
{
  return {{"colour", blob.colour}, {"column", blob.column}, {"row", blob.row},   {"area", blob.area},
          {"x", blob.x},           {"y", blob.y},           {"width", blob.width}, {"height", blob.height}};
}

}  // namespace

struct FinderColours::Received
{
  tandrik::BlobArrayConstPtr newestBlobs;
};

FinderColours::FinderColours(ros::NodeHandle& node, const std::string& finder, TimedCalls& calls,
                             std::chrono::milliseconds timeout)
    : node_(node), finder_(finder), calls_(calls), timeout_(timeout), received_(std::make_unique<Received>())
{
  // Latched: the classes in force come as soon as the finder is there, and
  // again after each change.
  classes_sub_ = node_.subscribe<tandrik::ColourClassArray>(
      ros::names::append(finder_, "colour_classes"), 1, [this](const tandrik::ColourClassArrayConstPtr& message) {
        std::vector<ClassRanges> classes;
        for (const tandrik::ColourClass& colour : message->colours)
          classes.push_back(fromMessage(colour));
        const std::lock_guard<std::mutex> lock(classesMutex_);
        classes_ = std::move(classes);
        announced_ = true;
      });
}

FinderColours::~FinderColours() = default;

bool FinderColours::inForce(std::vector<ClassRanges>& classes) const
{
  const std::lock_guard<std::mutex> lock(classesMutex_);
  if (!announced_)
    return false;
  classes = classes_;
  return true;
}

bool FinderColours::waitForEarlierChange(std::unique_lock<std::timed_mutex>& turn,
                                         std::chrono::steady_clock::time_point asked, std::string& why)
{
  if (turn.try_lock_until(asked + timeout_))
    return true;
  why = "an earlier change of the colour classes still waits for the finder's answer; this one was not asked: "
        "try again when it is answered";
  return false;
}

FinderColours::Answer FinderColours::change(const std::vector<ClassRanges>& classes, std::string& why)
{
  const auto asked = std::chrono::steady_clock::now();
  std::unique_lock<std::timed_mutex> turn(changing_, std::defer_lock);
  if (!waitForEarlierChange(turn, asked, why))
    return Answer::Waiting;
  return ask(classes, asked, why);
}

FinderColours::Answer FinderColours::changeClass(const ClassRanges& colour, std::string& why)
{
  const auto asked = std::chrono::steady_clock::now();
  std::unique_lock<std::timed_mutex> turn(changing_, std::defer_lock);
  if (!waitForEarlierChange(turn, asked, why))
    return Answer::Waiting;
  // The classes as in force once the change before this one is answered.
  std::vector<ClassRanges> classes;
  inForce(classes);
  const auto named = std::find_if(classes.begin(), classes.end(),
                                  [&](const ClassRanges& held) { return held.name == colour.name; });
  if (named == classes.end())
  {
    why = "no colour class " + colour.name + " is in force: the finder's classes are those GET /colours lists";
    return Answer::Refused;
  }
  *named = colour;
  return ask(classes, asked, why);
}

FinderColours::Answer FinderColours::ask(const std::vector<ClassRanges>& classes,
                                         std::chrono::steady_clock::time_point asked, std::string& why)
{
  tandrik::SetColours call;
  for (const ClassRanges& colour : classes)
    call.request.colours.push_back(toMessage(colour));
  const std::string service = ros::names::append(finder_, "set_colours");
  // What is left of the timeout after the wait for the change before.
  const auto left = std::max(std::chrono::milliseconds(1),
                             std::chrono::duration_cast<std::chrono::milliseconds>(asked + timeout_ -
                                                                                   std::chrono::steady_clock::now()));
  bool answered = false;
  switch (timedServiceCall(calls_, service, call, answered, left))
  {
    case TimedCalls::Outcome::TimedOut:
      // The call given up on goes on (TimedCalls): a finder that wakes still takes it.
      why = "the finder did not answer on " + service + " within a second; the change may still be made when it does";
      return Answer::TimedOut;
    case TimedCalls::Outcome::Busy:
      return Answer::Busy;
    case TimedCalls::Outcome::Done:
      break;
  }
  if (!answered)
  {
    why = "the finder does not answer on " + service + ": does it find colour classes?";
    return Answer::Unreachable;
  }
  why = call.response.message;
  if (!call.response.success)
    return Answer::Refused;
  // In force from its next frame; it announces them too, on its latched topic.
  const std::lock_guard<std::mutex> lock(classesMutex_);
  classes_ = classes;
  announced_ = true;
  return Answer::Taken;
}

bool FinderColours::newestBlobs(const ros::Time& now, nlohmann::json& blobs)
{
  const auto asked = std::chrono::steady_clock::now();
  tandrik::BlobArrayConstPtr newest;
  {
    const std::lock_guard<std::mutex> lock(blobsMutex_);
    blobsAsked_ = asked;
    if (!blobs_sub_)
    {
      blobs_sub_ = node_.subscribe<tandrik::BlobArray>(
          ros::names::append(ros::names::parentNamespace(finder_), "blobs"), 1,
          [this](const tandrik::BlobArrayConstPtr& message) {
            const std::lock_guard<std::mutex> arrived(blobsMutex_);
            received_->newestBlobs = message;
            blobsArrived_ = std::chrono::steady_clock::now();
          });
      blobsIdle_ = node_.createWallTimer(ros::WallDuration(1.0), [this](const ros::WallTimerEvent&) {
        ros::Subscriber idle;
        {
          const std::lock_guard<std::mutex> idleCheck(blobsMutex_);
          if (std::chrono::steady_clock::now() - blobsAsked_ <= BLOBS_IDLE)
            return;
          idle = blobs_sub_;
          blobs_sub_ = ros::Subscriber();
          blobsIdle_.stop();
          received_->newestBlobs.reset();
        }
        // Outside the lock: unsubscribing waits for a message being taken, which takes it.
        idle.shutdown();
      });
    }
    if (received_->newestBlobs && asked - blobsArrived_ <= BLOBS_FRESH)
      newest = received_->newestBlobs;
  }
  if (!newest)
    return false;
  nlohmann::json list = nlohmann::json::array();
  for (const tandrik::Blob& blob : newest->blobs)
    list.push_back(blobJson(blob));
  blobs = {{"stamp", newest->header.stamp.toSec()},
           {"age_ms", millisecondsBetween(newest->header.stamp, now)},
           {"blobs", list}};
  return true;
}

}  // namespace tandrik
