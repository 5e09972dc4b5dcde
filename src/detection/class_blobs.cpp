// Every blob of every colour class of a frame: framed planes kept in
// buffers, the planes in one pass, one list a plane (see class_blobs.h).
#include "detection/class_blobs.h"

#include <algorithm>
#include <numeric>

#include "detection/class_planes.h"
#include "detection/task_threads.h"

namespace tandrik {

namespace {

// The buffers' framed planes for `count` classes and a frame of `size`:
// kept when they fit, else made with a frame of 0 that no plane or list
// writes to afterwards.
void framePlanes(ClassBlobBuffers& buffers, std::size_t count, cv::Size size)
{
  const cv::Size framedSize(size.width + 2, size.height + 2);
  buffers.framed.resize(count);
  buffers.planes.resize(count);
  buffers.scratch.resize(count);
  for (std::size_t i = 0; i < count; ++i)
  {
    cv::Mat& framed = buffers.framed[i];
    if (framed.size() != framedSize || framed.type() != CV_8UC1)
    {
      framed.create(framedSize, CV_8UC1);
      framed.setTo(0);
    }
    buffers.planes[i] = framed(cv::Rect(1, 1, size.width, size.height));
    if (!buffers.scratch[i])
      buffers.scratch[i] = std::make_unique<BlobListScratch>();
  }
}

}  // namespace

void findClassBlobs(const cv::Mat& bgr, const ColourClasses& classes, const BlobListBounds& bounds,
                    ClassBlobBuffers& buffers, std::vector<std::vector<ContourBlob>>& blobs, TaskThreads* threads)
{
  framePlanes(buffers, classes.size(), bgr.size());
  blobs.resize(classes.size());
  bgrClassPlanes(bgr, buffers.planes, classes, threads);
  // The classes whose planes cost the most last time first, so that the
  // threads finish together rather than one of them starting the costliest
  // last.
  std::vector<std::size_t>& order = buffers.order;
  order.resize(classes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b)
                   { return buffers.scratch[a]->lastWork() > buffers.scratch[b]->lastWork(); });
  const auto listClass = [&](int i)
  {
    const std::size_t k = order[static_cast<std::size_t>(i)];
    listBlobs(buffers.framed[k], bounds, blobs[k], buffers.scratch[k].get(), threads,
              static_cast<int>(classes.size()) - 1);
  };
  if (threads != nullptr)
    threads->run(static_cast<int>(classes.size()), listClass);
  else
    for (int i = 0; i < static_cast<int>(classes.size()); ++i)
      listClass(i);
}

}  // namespace tandrik
