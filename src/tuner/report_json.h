// The finder's reports and the floor's fit as the tuner's JSON: the newest
// `markers`, `floor_markers` and `robots` with their age, and the spots'
// homography.
#ifndef TANDRIK_TUNER_REPORT_JSON_H
#define TANDRIK_TUNER_REPORT_JSON_H

#include <nlohmann/json.hpp>
#include <ros/time.h>

#include "tandrik/FloorMarkerPair.h"
#include "tandrik/MarkerPair.h"
#include "tandrik/RobotArray.h"
#include "tuner/floor_spots.h"

namespace tandrik {

// Milliseconds from `stamp` to `now`, negative for a stamp ahead of it. In
// doubles: two stamps may lie further apart than a ros::Duration holds
// (68 years), and a publisher may stamp what it likes.
double millisecondsBetween(const ros::Time& stamp, const ros::Time& now);

// {"stamp", "age_ms", "frame_id", "red", "green"}: a `markers` report at `now`.
nlohmann::json reportJson(const tandrik::MarkerPair& report, const ros::Time& now);

// {"on": true, "frame_id", "age_ms", "red", "green", "pose_found", "pose"}:
// a `floor_markers` report at `now`.
nlohmann::json floorJson(const tandrik::FloorMarkerPair& floor, const ros::Time& now);

// {"frame_id", "age_ms", "tracked": [{"name", "track_id", "measured",
// "coasting", "x", "y", "theta"}]}: the robots of a `robots` message at
// `now` that have a track, in its order; each robot's place and its heading
// (radians counter-clockwise from the frame's x axis, in (-pi, pi]) in the
// message's frame. A robot whose pose is not finite is left out.
nlohmann::json robotsJson(const tandrik::RobotArray& robots, const ros::Time& now);

// {"found", "why"} or {"found", "homography", "errors_cm", "largest_cm", "outliers"}.
nlohmann::json fitJson(const FloorFit& fit);

}  // namespace tandrik

#endif  // TANDRIK_TUNER_REPORT_JSON_H
