// A robot's account of a frame from the tracks' result (see robot_account.h).
#include "node/robot_account.h"

#include "floor/robot_tracks.h"

namespace tandrik {

namespace {

// A marker not taken stays an empty optional all the way to the message, so each of a robot's two
// markers can be present or missing on its own.
std::optional<TakenBlob> takenBlob(const std::optional<FloorBlob>& taken, const std::vector<std::string>& colourNames)
{
  if (!taken)
    return std::nullopt;
  TakenBlob blob;
  // The blob knows its class only by place, so the names must be in the order the blobs were
  // placed in. A place past the end gives an empty name instead of a read outside the vector: with
  // two names, place 1 is named and place 2 gives "".
  blob.colour = taken->colour < colourNames.size() ? colourNames[taken->colour] : std::string();
  blob.centroid = taken->blob.centroid;
  blob.area = taken->blob.area;
  blob.box = taken->blob.box;
  return blob;
}

}  // namespace

RobotAccount robotAccount(const std::string& name, const RobotFrame& frame,
                          const std::vector<std::string>& colourNames)
{
  RobotAccount account;
  account.name = name;
  account.measured = frame.measured;
  account.trackId = frame.trackId;
  account.age = frame.age;
  account.coasting = frame.coasting;
  account.pose = frame.pose;
  account.poseCovariance = frame.poseCovariance;
  account.twist = frame.twist;
  account.twistCovariance = frame.twistCovariance;
  account.front = takenBlob(frame.front, colourNames);
  account.back = takenBlob(frame.back, colourNames);
  return account;
}

}  // namespace tandrik
