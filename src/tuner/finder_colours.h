// The tuner's link to the finder's colour classes: the classes in force as
// its latched ~colour_classes announces them, their change through its
// ~set_colours, and its `blobs`, received only while a page shows them.
// The finder's messages stay inside this unit's source (see class_ranges.h).
#ifndef TANDRIK_TUNER_FINDER_COLOURS_H
#define TANDRIK_TUNER_FINDER_COLOURS_H

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <ros/node_handle.h>
#include <ros/subscriber.h>
#include <ros/time.h>
#include <ros/wall_timer.h>

#include "tuner/class_ranges.h"
#include "tuner/timed_calls.h"

namespace tandrik {

class FinderColours
{
public:
  // `finder` is the finder's resolved name; `calls` the calls to it, shared
  // with the rest of the link, each waited for `timeout`.
  FinderColours(ros::NodeHandle& node, const std::string& finder, TimedCalls& calls,
                std::chrono::milliseconds timeout);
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
    Waiting,      // an earlier change still waits for its answer, not asked; `why` says so
  };
  // Asks the finder to find `classes` from its next frame on, once a change
  // asked before it is answered.
  Answer change(const std::vector<ClassRanges>& classes, std::string& why);
  // Asks the finder to take `colour`'s ranges for the class of its name,
  // every other class as in force. Refused, saying so, when no class of
  // that name is in force. Changes are asked one after another, each of
  // the classes as the one before left them: two changes of two classes
  // asked at once are both made, neither undone by the other.
  Answer changeClass(const ClassRanges& colour, std::string& why);

  // {"stamp", "age_ms", "blobs": [{"colour", "column", "row", "area", "x",
  // "y", "width", "height"}]}: the newest `blobs` at `now`, if one came in
  // the last two seconds. The first call subscribes; a few seconds without
  // one unsubscribe again, so that the finder lists blobs for the tuner
  // only while a page shows them.
  bool newestBlobs(const ros::Time& now, nlohmann::json& blobs);

private:
  struct Received;  // the messages as they came, in the unit's source

  // The call of ~set_colours, with changing_ held since `asked`: the wait
  // for it counts in the call's timeout.
  Answer ask(const std::vector<ClassRanges>& classes, std::chrono::steady_clock::time_point asked,
             std::string& why);
  // changing_ taken within the timeout from `asked`, or false with `why`.
  bool waitForEarlierChange(std::unique_lock<std::timed_mutex>& turn, std::chrono::steady_clock::time_point asked,
                            std::string& why);

  ros::NodeHandle& node_;
  const std::string finder_;
  TimedCalls& calls_;
  const std::chrono::milliseconds timeout_;
  std::unique_ptr<Received> received_;

  // Held through each change's call: the next is asked once it is answered.
  std::timed_mutex changing_;
  mutable std::mutex classesMutex_;
  bool announced_ = false;
  std::vector<ClassRanges> classes_;
  ros::Subscriber classes_sub_;

  std::mutex blobsMutex_;
  ros::Subscriber blobs_sub_;
  ros::WallTimer blobsIdle_;
  std::chrono::steady_clock::time_point blobsAsked_;
  std::chrono::steady_clock::time_point blobsArrived_;
};

}  // namespace tandrik

#endif  // TANDRIK_TUNER_FINDER_COLOURS_H
