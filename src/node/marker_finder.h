// One marker finder: what the node holds, and what each nodelet holds, so
// that two of them in one process share nothing.
#ifndef TANDRIK_MARKER_FINDER_H
#define TANDRIK_MARKER_FINDER_H

#include <memory>
#include <vector>

#include <boost/thread/recursive_mutex.hpp>
#include <image_transport/subscriber.h>
#include <ros/callback_queue.h>
#include <ros/node_handle.h>
#include <ros/publisher.h>
#include <ros/subscriber.h>
#include <sensor_msgs/Image.h>

#include "detection/marker_detection.h"
#include "health/health_report.h"
#include "node/blob_output.h"
#include "node/colour_blobs.h"
#include "node/colour_tuning.h"
#include "node/floor_output.h"
#include "node/frame_messages.h"
#include "node/image_topics.h"
#include "node/live_tuning.h"
#include "settings/settings.h"
#include "windows/display.h"

namespace tandrik {

class MarkerFinder
{
public:
  MarkerFinder() = default;
  MarkerFinder(const MarkerFinder&) = delete;
  MarkerFinder& operator=(const MarkerFinder&) = delete;
  ~MarkerFinder();

  // Reads the private parameters of `privateNode` (those not set keep their
  // value in `defaults`), advertises "pos_points" and "markers" on `node`,
  // the image topics and live tuning on `privateNode`, and subscribes to
  // "gscam/image_raw" on `node` through the transport ~image_transport names
  // (raw by default). A bad parameter throws
  // ros::InvalidParameterException before anything is advertised. The
  // timer of the statuses on /diagnostics goes on `healthQueue` when given
  // (for a thread that answers frames only now and then), else on `node`'s.
  void start(ros::NodeHandle& node, ros::NodeHandle& privateNode, const NodeSettings& defaults,
             ros::CallbackQueue* healthQueue = nullptr);

  // Drops the subscription, then everything else that start made.
  void stop();

  // Answers one camera frame: a position report, the stamped report, the
  // windows and image topics, and the console lines; or, for a frame that
  // cannot be converted, an error line and a refusal on /diagnostics.
  // Throws nothing.
  void imageCallback(const sensor_msgs::Image::ConstPtr& camImageMsg);

  const NodeSettings& currentSettings() const { return settings; }

  // Whether a frame's work may be shared out among the finder's threads
  // (it may, by default). For the thread that answers the frames.
  void shareFrameWork(bool share) { detectionBuffers.threads.allowSharing(share); }

private:
  // What a frame's detection found: the markers, and the masks asked for.
  struct FrameMarkers
  {
    cv::Point redPt{0, 0};
    cv::Point greenPt{0, 0};
    bool redPointFound = false;
    bool greenPointFound = false;
    MarkerAreas areas;
    cv::Mat greenMask;
    cv::Mat redMask;
  };

  void answerFrame(const sensor_msgs::Image::ConstPtr& camImageMsg);
  // The classes of settings.colours taken for this frame; a list that fails
  // the check is logged once and the built-in pair is used.
  void takeColourClasses();
  // The markers of `bgr`, and every blob of every class listed when
  // `blobsListed` (for `blobs` or the annotated frame).
  void detectMarkers(const cv::Mat& bgr, bool blobsListed, FrameMarkers& found);
  // Where a class is named like a marker, that marker from the class's
  // plane; a built-in red beside a class "green" outside the class's green
  // marker (selectRedOutside).
  void takeClassMarkers(const cv::Mat& bgr, FrameMarkers& found);
  // Class `index`'s marker, and its plane as a mask where `mask` is given.
  SelectedMarker classMarker(int index, cv::Mat* mask);
  // Class `index`'s marker outside the green marker of `greenContour`.
  SelectedMarker redClassMarker(int index, const std::vector<cv::Point>& greenContour, cv::Mat* mask);
  // The frame drawn, only when shown or sent: the markers, and with classes
  // every blob listed.
  void showAnnotated(const std_msgs::Header& header, const cv::Mat& image, const FrameMarkers& found);
  // Subscribes to the camera through the transport that ~image_transport
  // names.
  void subscribeToFrames(ros::NodeHandle& node, ros::NodeHandle& privateNode);
  // Raw frames are read into messages kept from frame to frame.
  ros::Subscriber subscribeToRawFrames(ros::NodeHandle& node);
  void publishMarkers(const std_msgs::Header& header, const cv::Point& redPt,
                      const cv::Point& greenPt, bool redPointFound, bool greenPointFound,
                      const MarkerAreas& areas) const;

  // Read at start-up; live tuning changes the detection settings and the
  // origin between frames.
  NodeSettings settings;
  ros::Publisher pos_points_pub;
  ros::Publisher markers_pub;
  BlobOutput blobOutput;
  ColourBlobs colourBlobs;
  cv::Mat classMarkerFramed;  // a class's plane in its frame, for its marker
  cv::Mat builtInGreenFramed;  // the built-in green plane in its frame, beside a class "red"
  RedMarkerBuffers redMarkerBuffers;
  ImageTopics imageTopics;
  Windows windows;
  DetectionBuffers detectionBuffers;
  boost::recursive_mutex tuningMutex;
  std::unique_ptr<LiveTuningServer> tuning;
  ColourTuning colourTuning;  // ~set_colours and ~colour_classes
  FrameMessagePool frameMessages;
  HealthReport healthReport;
  FloorOutput floorOutput;
  ros::Subscriber camera_sub;                         // raw frames
  image_transport::Subscriber camera_transport_sub;  // any other transport
};

}  // namespace tandrik

#endif  // TANDRIK_MARKER_FINDER_H
