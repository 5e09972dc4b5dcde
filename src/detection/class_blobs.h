// Every blob of every colour class of a BGR frame: the classes' planes made
// in one pass straight from its pixels, each inside a one-pixel background
// frame, and each plane's outermost blobs listed.
#ifndef TANDRIK_CLASS_BLOBS_H
#define TANDRIK_CLASS_BLOBS_H

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "detection/blob_list.h"
#include "detection/colour_classes.h"

namespace tandrik {

class TaskThreads;

// The framed planes and what listing them needs, kept from frame to frame
// so that a stream of frames does not allocate them again.
struct ClassBlobBuffers
{
  std::vector<cv::Mat> framed;  // one a class; inside, its plane
  std::vector<cv::Mat> planes;  // views of the insides
  std::vector<std::unique_ptr<BlobListScratch>> scratch;  // one a class
  std::vector<std::size_t> order;                         // the order they are listed in
};

// blobs[i] receives the blobs of classes[i] as listBlobs lists them on its
// plane (bgrClassPlanes); afterwards buffers.planes[i] holds that plane, not
// 0 where the class is, with marks on borders followed. The planes are
// made in bands, and the classes listed, on `threads`, a noisy plane's bits
// in bands of their own beside the other classes (or, without them, the
// planes on the library's and the lists on the caller's).
void findClassBlobs(const cv::Mat& bgr, const ColourClasses& classes, const BlobListBounds& bounds,
                    ClassBlobBuffers& buffers, std::vector<std::vector<ContourBlob>>& blobs,
                    TaskThreads* threads = nullptr);

}  // namespace tandrik

#endif  // TANDRIK_CLASS_BLOBS_H
