// The finder's reports and the floor's fit as the tuner's JSON: the newest
// `markers` and `floor_markers` with their age, and the spots' homography.
#ifndef TANDRIK_TUNER_REPORT_JSON_H
#define TANDRIK_TUNER_REPORT_JSON_H

#include <nlohmann/json.hpp>
#include <ros/time.h>

#include "tandrik/FloorMarkerPair.h"
#include "tandrik/MarkerPair.h"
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

// {"found", "why"} or {"found", "homography", "errors_cm", "largest_cm", "outliers"}.
nlohmann::json fitJson(const FloorFit& fit);

}  // namespace tandrik

#endif  // TANDRIK_TUNER_REPORT_JSON_H
