// Live tuning through dynamic_reconfigure: detection settings and the
// output frame's origin can change while the node runs.
#ifndef TANDRIK_LIVE_TUNING_H
#define TANDRIK_LIVE_TUNING_H

#include <memory>

#include <boost/thread/recursive_mutex.hpp>
#include <dynamic_reconfigure/server.h>
#include <ros/node_handle.h>

#include "settings/settings.h"
#include "settings/tuning_config.h"

namespace tandrik {

using LiveTuningServer = dynamic_reconfigure::Server<tandrik::TandrikConfig>;

// Starts the reconfigure server on `privateNode` (a handle on "~") with the
// values of `settings` in force. A change is written into `settings` from
// inside ros::spinOnce, so between frames; a change that breaks a rule of
// the detection settings is refused with one warning, and the values in
// force stay (and are what the server reports). `mutex` is lent to the
// server, so that setting the values in force from here cannot deadlock
// with an update; it and `settings` must outlive the server, which lives as
// long as the pointer returned.
std::unique_ptr<LiveTuningServer> startLiveTuning(ros::NodeHandle& privateNode,
                                                  NodeSettings& settings,
                                                  boost::recursive_mutex& mutex);

}  // namespace tandrik

#endif  // TANDRIK_LIVE_TUNING_H
