// The tuner's link to the finder's colour classes: the classes in force as
// its latched ~colour_classes announces them, their change through its
// ~set_colours, and its `blobs`, received only while a page shows them.
// The finder's messages stay inside this unit's source (see class_ranges.h).
#ifndef TANDRIK_TUNER_FINDER_COLOURS_H
#define TANDRIK_TUNER_FINDER_COLOURS_H

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <ros/node_handle.h>
#include <ros/subscriber.h>
#include <ros/time.h>
#include <ros/wall_timer.h>

#include "tuner/announced_classes.h"
#include "tuner/change_turn.h"
#include "tuner/class_ranges.h"
#include "tuner/timed_calls.h"

namespace tandrik {

class FinderColours
{
public:
  // `finder` is the finder's resolved name; `calls` the calls to it, shared
  // with the rest of the link, each waited for `timeout`; `mostWaiting`
  // changes wait for the one before them at most.
  FinderColours(ros::NodeHandle& node, const std::string& finder, TimedCalls& calls,
                std::chrono::milliseconds timeout, std::size_t mostWaiting);
  // Waits for a change's call still running, which ros::shutdown ends.
  ~FinderColours();
  FinderColours(const FinderColours&) = delete;
  FinderColours& operator=(const FinderColours&) = delete;

  // The classes in force, as the finder last announced them (none: its
  // built-in green and red). False while it has announced none: a finder
  // without colour classes never does.
  bool inForce(std::vector<ClassRanges>& classes) const;

  enum class Answer
  {
    Taken,
    Refused,      // `why` is the finder's line
    Unreachable,  // no finder answered; `why` says so
    TimedOut,     // no answer in time; `why` says so
    Busy,         // too many earlier calls unanswered, not asked
    Waiting,      // an earlier change still waits for its answer, or too many
                  // changes wait for it: not asked; `why` says so
  };
  // Asks the finder to find `classes` from its next frame on, once the
  // call of the change asked before it has ended.
  Answer change(const std::vector<ClassRanges>& classes, std::string& why);
  // Asks the finder to take `colour`'s ranges for the class of its name,
  // every other class as in force. Refused, saying so, when no class of
  // that name is in force. Changes are asked one after another, each of
  // the classes as the one before left them: two changes of two classes
  // asked at once are both made, neither undone by the other. A call the
  // finder does not answer in time goes on, and the next change waits for
  // its end: it is not asked (Waiting) when that end leaves it too little
  // of its own timeout. A change answered late is in force from its answer.
  Answer changeClass(const ClassRanges& colour, std::string& why);

  // {"stamp", "age_ms", "blobs": [{"colour", "column", "row", "area", "x",
  // "y", "width", "height"}]}: the newest `blobs` at `now`, if one came in
  // the last two seconds. The first call subscribes; a few seconds without
  // one unsubscribe again, so that the finder lists blobs for the tuner
  // only while a page shows them.
  bool newestBlobs(const ros::Time& now, nlohmann::json& blobs);

private:
  struct Received;  // the messages as they came, in the unit's source

  // The call of ~set_colours, with the turn held since `asked`: the wait
  // for it counts in the call's timeout. The call gives the turn back when
  // it ends, after the classes it made are in force.
  Answer ask(const std::vector<ClassRanges>& classes, std::chrono::steady_clock::time_point asked,
             std::string& why);
  // The turn taken with at least a quarter of the timeout from `asked`
  // left for the call, or false with `why`.
  bool waitForEarlierChange(std::chrono::steady_clock::time_point asked, std::string& why);

  ros::NodeHandle& node_;
  const std::string finder_;
  TimedCalls& calls_;
  const std::chrono::milliseconds timeout_;
  std::unique_ptr<Received> received_;

  // Held through each change's call: the next is asked once it has ended.
  ChangeTurn turn_;
  AnnouncedClasses classes_;
  ros::Subscriber classes_sub_;

  std::mutex blobsMutex_;
  ros::Subscriber blobs_sub_;
  ros::WallTimer blobsIdle_;
  std::chrono::steady_clock::time_point blobsAsked_;
  std::chrono::steady_clock::time_point blobsArrived_;
};

}  // namespace tandrik

#endif  // TANDRIK_TUNER_FINDER_COLOURS_H
