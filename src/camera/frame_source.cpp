// Opens and reads the camera's source through cv::VideoCapture (V4L2 for a
// device, FFmpeg for a file), or cv::imread for a still image.
#include "camera/frame_source.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <sys/stat.h>

#include <opencv2/imgcodecs.hpp>

namespace tandrik {

namespace {

bool allDigits(const std::string& text)
{
  return !text.empty() && text.size() < 10 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool exists(const std::string& path)
{
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

bool isDirectory(const std::string& path)
{
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

SourceName nameSource(const std::string& given)
{
  SourceName name;
  name.given = given;
  if (allDigits(given))
  {
    name.index = std::stoi(given);
    name.devicePath = "/dev/video" + given;
    name.given = name.devicePath;
    return name;
  }
  if (given.rfind("/dev/", 0) == 0)
  {
    name.devicePath = given;
    return name;
  }
  if (!exists(given))
    throw std::invalid_argument("~device \"" + given + "\": no such file (a device is /dev/videoN or its index N)");
  if (isDirectory(given))
    throw std::invalid_argument("~device \"" + given + "\" is a folder: name a video file or an image");
  // cv::haveImageReader reads the file's first bytes, not its name.
  name.kind = cv::haveImageReader(given) ? SourceKind::Image : SourceKind::VideoFile;
  return name;
}

bool FrameSource::isOpen() const
{
  return name_.kind == SourceKind::Image ? !still_.empty() : capture_.isOpened();
}

bool FrameSource::open()
{
  close();
  // Where the file is not there (a device unplugged, a file moved), OpenCV's
  // backends would each print a warning of their own at every try.
  if (!exists(name_.kind == SourceKind::Device ? name_.devicePath : name_.given))
    return false;
  switch (name_.kind)
  {
    case SourceKind::Image:
      still_ = cv::imread(name_.given, cv::IMREAD_COLOR);
      break;
    case SourceKind::VideoFile:
      // FFmpeg alone: it plays every common format, and a file it cannot
      // read is not handed on to GStreamer, which would say so in warnings
      // of its own and keep what it allocated for it.
      capture_.open(name_.given, cv::CAP_FFMPEG);
      break;
    case SourceKind::Device:
      if (name_.index >= 0)
        capture_.open(name_.index, cv::CAP_V4L2);
      else
        capture_.open(name_.devicePath, cv::CAP_V4L2);
      break;
  }
  return isOpen();
}

void FrameSource::close()
{
  capture_.release();
  still_.release();
}

bool FrameSource::grab()
{
  if (name_.kind == SourceKind::Image)
    return !still_.empty();
  return capture_.grab();
}

bool FrameSource::retrieve(cv::Mat& frame)
{
  if (name_.kind == SourceKind::Image)
  {
    // Shared, not copied: the message a frame is published in gets a copy
    // of its own.
    frame = still_;
    return true;
  }
  return capture_.retrieve(frame) && !frame.empty();
}

double FrameSource::ownRate() const
{
  if (name_.kind == SourceKind::Image)
    return 0.0;
  const double rate = capture_.get(cv::CAP_PROP_FPS);
  return rate > 0.0 && rate < 1e4 ? rate : 0.0;
}

}  // namespace tandrik
