// Where the camera's frames come from, without ROS: a V4L2 device (by its
// file or its index), a video file, or a still image that stands for a
// camera which always shows the same; each read through one face.
#ifndef TANDRIK_FRAME_SOURCE_H
#define TANDRIK_FRAME_SOURCE_H

#include <string>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace tandrik {

enum class SourceKind
{
  Device,
  VideoFile,
  Image
};

struct SourceName
{
  SourceKind kind = SourceKind::Device;
  std::string given;       // as the user wrote it ("/dev/video0", "run.avi"); "/dev/video0" for 0
  std::string devicePath;  // a device's file
  int index = -1;          // a device given by its index; else -1
};

// What `given` names: a whole number is a device's index, a path under
// /dev/ a device (which may be plugged in later), any other path a file,
// an image where OpenCV has a reader for its first bytes, else a video.
// Throws std::invalid_argument for a file that is not there.
SourceName nameSource(const std::string& given);

class FrameSource
{
public:
  explicit FrameSource(SourceName name) : name_(std::move(name)) {}

  const SourceName& name() const { return name_; }
  bool isOpen() const;
  // False where the source cannot be read, or its file is not there.
  bool open();
  void close();
  // Waits for the next frame (a device's read blocks until one comes); then
  // retrieve() decodes it. False where none came: a device lost, a file at
  // its end.
  bool grab();
  bool retrieve(cv::Mat& frame);
  // The device's or file's frames a second as it says; 0 where it says none.
  double ownRate() const;
  // The capture, to set the device's properties; a still image has none.
  cv::VideoCapture* capture() { return name_.kind == SourceKind::Image ? nullptr : &capture_; }

private:
  SourceName name_;
  cv::VideoCapture capture_;
  cv::Mat still_;
};

}  // namespace tandrik

#endif  // TANDRIK_FRAME_SOURCE_H
