// The robots' accounts as messages: each robot's pose with its covariance
// as pair_odom's, its twist in its own frame, the blobs it took; all of a
// frame's robots in one array.
#ifndef TANDRIK_ROBOT_MESSAGES_H
#define TANDRIK_ROBOT_MESSAGES_H

#include <vector>

#include <std_msgs/Header.h>

#include "node/robot_account.h"
#include "tandrik/Robot.h"
#include "tandrik/RobotArray.h"

namespace tandrik {

// One robot, its markers at `height` above the floor. A blob not taken is
// an empty one (colour "").
tandrik::Robot robotMessage(const RobotAccount& account, double height);

// Every robot of a frame in `header` (the frame's stamp, the floor frame),
// in the order given.
tandrik::RobotArray robotArray(const std_msgs::Header& header, const std::vector<RobotAccount>& accounts,
                               double height);

}  // namespace tandrik

#endif  // TANDRIK_ROBOT_MESSAGES_H
