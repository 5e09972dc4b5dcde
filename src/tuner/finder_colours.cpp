// The tuner's link to the finder's colour classes (see finder_colours.h).
#include "tuner/finder_colours.h"

#include <algorithm>
#include <string>
#include <utility>

#include <ros/names.h>
#include <ros/service.h>

#include "tandrik/BlobArray.h"
#include "tandrik/ColourClassArray.h"
#include "tandrik/SetColours.h"
#include "tuner/report_json.h"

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
                             std::chrono::milliseconds timeout, std::size_t mostWaiting)
    : node_(node),
      finder_(finder),
      calls_(calls),
      timeout_(timeout),
      received_(std::make_unique<Received>()),
      turn_(mostWaiting),
      // An announcement comes within moments of the answer it went out
      // before; one that has not come in a call's timeout was crowded out.
      classes_(timeout)
{
  // Latched: the classes in force come as soon as the finder is there, and
  // again after each change.
  classes_sub_ = node_.subscribe<tandrik::ColourClassArray>(
      ros::names::append(finder_, "colour_classes"), 1, [this](const tandrik::ColourClassArrayConstPtr& message) {
        std::vector<ClassRanges> classes;
        for (const tandrik::ColourClass& colour : message->colours)
          classes.push_back(fromMessage(colour));
        classes_.announced(classes, std::chrono::steady_clock::now());
      });
}

FinderColours::~FinderColours()
{
  // The call's thread writes to classes_ and gives the turn back.
  turn_.waitUntilFree();
}

bool FinderColours::inForce(std::vector<ClassRanges>& classes) const
{
  return classes_.inForce(classes, std::chrono::steady_clock::now());
}

bool FinderColours::waitForEarlierChange(std::chrono::steady_clock::time_point asked, std::string& why)
{
  // A call asked with less than this is given up on before a finder that
  // answers at once can: it would only hold the turn for the next.
  const auto lastStart = asked + timeout_ - timeout_ / 4;
  switch (turn_.take(lastStart))
  {
    case ChangeTurn::Take::Taken:
      if (std::chrono::steady_clock::now() <= lastStart)
        return true;
      // Freed at the last moment, and taken after it.
      turn_.giveBack();
      [[fallthrough]];
    case ChangeTurn::Take::TimedOut:
      why = "an earlier change of the colour classes still waits for the finder's answer; this one was not asked: "
            "try again when it is answered";
      return false;
    case ChangeTurn::Take::TooMany:
      why = std::to_string(turn_.mostWaiting()) +
            " changes of the colour classes already wait for an earlier one's answer; this one was not asked: "
            "try again when it is answered";
      return false;
  }
  return false;
}

FinderColours::Answer FinderColours::change(const std::vector<ClassRanges>& classes, std::string& why)
{
  const auto asked = std::chrono::steady_clock::now();
  if (!waitForEarlierChange(asked, why))
    return Answer::Waiting;
  return ask(classes, asked, why);
}

FinderColours::Answer FinderColours::changeClass(const ClassRanges& colour, std::string& why)
{
  const auto asked = std::chrono::steady_clock::now();
  if (!waitForEarlierChange(asked, why))
    return Answer::Waiting;
  // The classes as in force once the change before this one has ended.
  std::vector<ClassRanges> classes;
  inForce(classes);
  const auto named = std::find_if(classes.begin(), classes.end(),
                                  [&](const ClassRanges& held) { return held.name == colour.name; });
  if (named == classes.end())
  {
    turn_.giveBack();
    why = "no colour class " + colour.name + " is in force: the finder's classes are those GET /colours lists";
    return Answer::Refused;
  }
  *named = colour;
  return ask(classes, asked, why);
}

namespace {

// Gives the turn back as it goes, whichever way the call ends.
struct TurnGivenBack
{
  ChangeTurn& turn;
  ~TurnGivenBack() { turn.giveBack(); }
};

}  // namespace

FinderColours::Answer FinderColours::ask(const std::vector<ClassRanges>& classes,
                                         std::chrono::steady_clock::time_point asked, std::string& why)
{
  const auto call = std::make_shared<tandrik::SetColours>();
  for (const ClassRanges& colour : classes)
    call->request.colours.push_back(toMessage(colour));
  const auto answered = std::make_shared<bool>(false);
  const std::string service = ros::names::append(finder_, "set_colours");
  // What is left of the timeout after the wait for the change before.
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(asked + timeout_ - std::chrono::steady_clock::now());
  // On the call's own thread, which may outlast the request: the destructor
  // waits for the turn, so `this` outlives it.
  const TimedCalls::Outcome outcome = calls_.run(
      [this, call, answered, classes, service] {
        const TurnGivenBack atEnd{turn_};
        *answered = ros::service::call(service, *call);
        // In force from its next frame; it announces them too, on its latched topic.
        if (*answered && call->response.success)
          classes_.taken(classes, std::chrono::steady_clock::now());
      },
      std::max(left, std::chrono::milliseconds(0)));
  switch (outcome)
  {
    case TimedCalls::Outcome::TimedOut:
      // The call given up on goes on: a finder that wakes still takes it.
      why = "the finder did not answer on " + service + " within a second; the change may still be made when it does";
      return Answer::TimedOut;
    case TimedCalls::Outcome::Busy:
      turn_.giveBack();
      return Answer::Busy;
    case TimedCalls::Outcome::Done:
      break;
  }
  // Its thread has ended: what it wrote is there to read.
  if (!*answered)
  {
    why = "the finder does not answer on " + service + ": does it find colour classes?";
    return Answer::Unreachable;
  }
  why = call->response.message;
  return call->response.success ? Answer::Taken : Answer::Refused;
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
