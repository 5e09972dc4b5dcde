// Frame conversion: a camera message as an 8-bit BGR frame, a view of its
// pixels where they are already "bgr8", else a converted copy.
#ifndef TANDRIK_FRAME_CONVERSION_H
#define TANDRIK_FRAME_CONVERSION_H

#include <cv_bridge/cv_bridge.h>
#include <sensor_msgs/Image.h>

namespace tandrik {

// The frame as a private 8-bit, three-channel "bgr8" copy. Every way in
// which a message can fail to become one is reported as a
// cv_bridge::Exception: an unknown or unconvertible encoding, size fields
// that disagree with the pixel data, and errors of the conversion itself.
cv_bridge::CvImagePtr toBgrFrame(const sensor_msgs::Image::ConstPtr& msg);

// The same, read only: a "bgr8" frame shares the message's pixels instead
// of copying them, since nothing is drawn on it. Other encodings convert
// into a frame of their own as above.
cv_bridge::CvImageConstPtr toBgrView(const sensor_msgs::Image::ConstPtr& msg);

// The frame as a viewer shows it, read only and checked as above: a "mono8"
// frame (a mask) as a view of its own pixels, any other as toBgrView gives it.
cv_bridge::CvImageConstPtr toMonoOrBgrView(const sensor_msgs::Image::ConstPtr& msg);

}  // namespace tandrik

#endif  // TANDRIK_FRAME_CONVERSION_H
