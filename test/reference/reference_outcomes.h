// The reference's outcomes, computed here or recorded by another build.
//
// Under AddressSanitizer the reference is the slow part of a differential
// test by far: its per-contour buffers go through the sanitizer's allocator
// one by one. The release build therefore records each outcome it computes,
// keyed by a hash of the input, in a file (build/reference_outcomes.txt, or
// the environment's TANDRIK_RECORD_REFERENCE); a sanitizer build configured
// with that file (-DTANDRIK_RECORDED_REFERENCE=..., or the environment's
// variable of that name) holds the code under test to the recorded outcome,
// computing here only what it does not find there.
//
// Every build also keeps what it computes in a memo outside the build
// (-DTANDRIK_REFERENCE_MEMO=..., or the environment's variable of that name;
// empty for none), a file named by the reference's sources and OpenCV's
// version, and takes what it finds there: an outcome is the reference's on
// that input, wherever and whenever it was computed, so a second run of the
// tests, in any clone or for any processor, computes none of it again.
#ifndef TANDRIK_REFERENCE_OUTCOMES_H
#define TANDRIK_REFERENCE_OUTCOMES_H

#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

namespace tandrik {

namespace reference {

struct SelectionOutcome
{
  bool found = false;
  cv::Point centre{-1, -1};
  std::uint64_t planeHash = 0;
  cv::Mat plane;  // the final plane itself, when computed here
};

struct MarkerOutcome
{
  cv::Point red{0, 0}, green{0, 0};
  bool redFound = false, greenFound = false;
};

// FNV-1a over the size, type and pixels.
std::uint64_t imageHash(const cv::Mat& image);

// reference::selectBlob on a copy of `plane`, or its recorded outcome.
SelectionOutcome selectionOutcome(const cv::Mat& plane);

// reference::filterColor on a copy of `hsv`, or its recorded outcome.
MarkerOutcome markerOutcome(const cv::Mat& hsv);

// Whether a recording was read; how many outcomes were not in it; how many
// were computed here (those that the memo did not hold either).
bool outcomesRecorded();
int outcomesNotRecorded();
int outcomesComputedHere();

}  // namespace reference

}  // namespace tandrik

#endif  // TANDRIK_REFERENCE_OUTCOMES_H
