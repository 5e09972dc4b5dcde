#include "scenes.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace tandrik {

namespace scenes {

namespace {

// Both ends are included, so an index into a table of 8 is drawn from 0 to 7. `low` must not
// exceed `high`.
int uniform(std::mt19937& rng, int low, int high)
{
  return std::uniform_int_distribution<int>(low, high)(rng);
}

// The size must not be empty, or the upper limits fall below 0.
cv::Point randomPoint(std::mt19937& rng, cv::Size size)
{
  // Each draw a statement of its own: the order in which a call's arguments
  // are worked out differs between compilers and processors, and a scene must
  // be the same on every one (the row first, as the x86-64 build drew it).
  const int y = uniform(rng, 0, size.height - 1);
  const int x = uniform(rng, 0, size.width - 1);
  return cv::Point(x, y);
}

// Shapes start inside the plane but may run over its right or bottom edge, where drawing clips
// them; a radius of 0 still paints one pixel.
void smallBlobs(cv::Mat& plane, std::mt19937& rng)
{
  for (int i = uniform(rng, 1, 200); i > 0; --i)
  {
    const cv::Point p = randomPoint(rng, plane.size());
    if (uniform(rng, 0, 1))
    {
      const int h = uniform(rng, 1, 14);
      const int w = uniform(rng, 1, 14);
      cv::rectangle(plane, cv::Rect(p.x, p.y, w, h), cv::Scalar(255), cv::FILLED);
    }
    else
      cv::circle(plane, p, uniform(rng, 0, 7), cv::Scalar(255), cv::FILLED);
  }
}

void ringsWithBlobsInside(cv::Mat& plane, std::mt19937& rng)
{
  for (int i = uniform(rng, 1, 3); i > 0; --i)
  {
    const cv::Point c = randomPoint(rng, plane.size());
    const int radius = uniform(rng, 4, 70);
    cv::circle(plane, c, radius, cv::Scalar(255), uniform(rng, 1, 6));
    // A disc of at most a third of the radius stays clear of the ring: at radius 11 it reaches 3,
    // while the thickest stroke, 6, takes only about 3 off the hole's radius.
    if (radius > 10)
      cv::circle(plane, c, uniform(rng, 0, radius / 3), cv::Scalar(255), cv::FILLED);
    if (uniform(rng, 0, 1))   // a hollow square with a square in it
    {
      const cv::Point p = randomPoint(rng, plane.size());
      const int side = uniform(rng, 12, 90);
      cv::rectangle(plane, cv::Rect(p.x, p.y, side, side), cv::Scalar(255), uniform(rng, 1, 3));
      // With side 12 the inner square covers offsets 4 to 7, leaving a gap to the outline on all
      // four sides.
      cv::rectangle(plane, cv::Rect(p.x + side / 3, p.y + side / 3, side / 4 + 1, side / 4 + 1),
                    cv::Scalar(255), cv::FILLED);
    }
  }
}

void equalAreas(cv::Mat& plane, std::mt19937& rng)
{
  // The size is drawn once, outside the loop, so that the copies tie; those that overlap or are
  // clipped no longer do.
  const int w = uniform(rng, 3, 60);
  const int h = uniform(rng, 3, 60);
  for (int i = uniform(rng, 2, 4); i > 0; --i)
  {
    const cv::Point p = randomPoint(rng, plane.size());
    cv::rectangle(plane, cv::Rect(p.x, p.y, w, h), cv::Scalar(255), cv::FILLED);
  }
}

void onTheBorder(cv::Mat& plane, std::mt19937& rng)
{
  for (int i = uniform(rng, 1, 4); i > 0; --i)
  {
    const int w = uniform(rng, 1, 80);
    const int h = uniform(rng, 1, 80);
    // Each rectangle touches the left or right edge; half of them get a free row, the others sit
    // in a corner.
    const int x = uniform(rng, 0, 1) ? 0 : plane.cols - w;
    const int y = uniform(rng, 0, 1) ? uniform(rng, 0, plane.rows - 1) : (uniform(rng, 0, 1) ? 0 : plane.rows - h);
    cv::rectangle(plane, cv::Rect(x, y, w, h), cv::Scalar(255), cv::FILLED);
  }
}

// Rectangles whose contour area, (w - 1) * (h - 1), sits on a band limit.
void bandLimitAreas(cv::Mat& plane, std::mt19937& rng)
{
  // The contour areas are 49, 50, 51 and 64, then 20000, 19998, 20001 and 20164: on 50 and 20000,
  // and to either side of them.
  static const cv::Size limits[] = {{8, 8},     {6, 11},    {4, 18},    {9, 9},
                                    {101, 201}, {100, 203}, {178, 114}, {143, 143}};
  const cv::Size s = limits[uniform(rng, 0, 7)];
  // A clipped rectangle would lose its exact area, so one that does not fit is left out. On a
  // 160x120 plane this drops all four large sizes; on 320x240 each fits.
  if (s.width > plane.cols || s.height > plane.rows)
    return;
  const int x = uniform(rng, 0, plane.cols - s.width);
  const int y = uniform(rng, 0, plane.rows - s.height);
  cv::rectangle(plane, cv::Rect(x, y, s.width, s.height), cv::Scalar(255), cv::FILLED);
}

void diagonalChains(cv::Mat& plane, std::mt19937& rng)
{
  for (int i = uniform(rng, 1, 6); i > 0; --i)
  {
    // The chain may walk out of the plane, hence the test before each write: at() is no bounds
    // check in a release build.
    cv::Point p = randomPoint(rng, plane.size());
    const int dx = uniform(rng, 0, 1) ? 1 : -1;
    for (int n = uniform(rng, 2, 60); n > 0; --n, p += cv::Point(dx, 1))
      if (p.inside(cv::Rect(0, 0, plane.cols, plane.rows)))
        plane.at<std::uint8_t>(p) = 255;
  }
  // Squares that touch only at a corner.
  const cv::Point p = randomPoint(rng, plane.size());
  const int side = uniform(rng, 1, 20);
  cv::rectangle(plane, cv::Rect(p.x, p.y, side, side), cv::Scalar(255), cv::FILLED);
  // With side 5 at (10, 10) the first square ends at (14, 14) and this one starts at (15, 15), so
  // they share no edge.
  cv::rectangle(plane, cv::Rect(p.x + side, p.y + side, side, side), cv::Scalar(255), cv::FILLED);
  // A small checkerboard: every square joined to its neighbours diagonally.
  const cv::Point q = randomPoint(rng, plane.size());
  for (int y = 0; y < 12; ++y)
    for (int x = (y & 1); x < 12; x += 2)
      if ((q + cv::Point(x, y)).inside(cv::Rect(0, 0, plane.cols, plane.rows)))
        plane.at<std::uint8_t>(q + cv::Point(x, y)) = 255;
}

void thinBars(cv::Mat& plane, std::mt19937& rng)
{
  for (int i = uniform(rng, 1, 5); i > 0; --i)
  {
    // LINE_8 lets a line step diagonally, while LINE_4 joins its pixels by their sides.
    const int lineType = uniform(rng, 0, 1) ? cv::LINE_8 : cv::LINE_4;
    const int thickness = uniform(rng, 1, 2);
    const cv::Point to = randomPoint(rng, plane.size());
    const cv::Point from = randomPoint(rng, plane.size());
    cv::line(plane, from, to, cv::Scalar(255), thickness, lineType);
  }
  const cv::Point p = randomPoint(rng, plane.size());
  const int h = uniform(rng, 100, 300);
  const int w = uniform(rng, 1, 10);
  cv::rectangle(plane, cv::Rect(p.x, p.y, w, h), cv::Scalar(255), cv::FILLED);
}

void noise(cv::Mat& plane, std::mt19937& rng)
{
  cv::Mat random(plane.size(), CV_8UC1);
  // These pixels come from OpenCV's own generator, cv::theRNG(), not from `rng`: to repeat the
  // plane, both must be in the same state.
  cv::randu(random, 0, 256);
  const int density = uniform(rng, 5, 140);
  // A pixel is set with probability density / 256, from about 2% at 5 to 55% at 140.
  plane.setTo(255, random < density);
}

// Somewhere in the plane for a w x h box, now and then against its border.
cv::Point placeBox(const cv::Mat& plane, int w, int h, std::mt19937& rng)
{
  // Clamping to 0 keeps the range valid for a box larger than the plane, which then starts at 0
  // and is clipped.
  const int maxX = std::max(0, plane.cols - w);
  const int maxY = std::max(0, plane.rows - h);
  // One time in six the box is pushed to an edge: 10 wide in a plane of 64, it goes to column 0 or
  // 54.
  const int x = uniform(rng, 0, 5) == 0 ? (uniform(rng, 0, 1) ? 0 : maxX) : uniform(rng, 0, maxX);
  const int y = uniform(rng, 0, 5) == 0 ? (uniform(rng, 0, 1) ? 0 : maxY) : uniform(rng, 0, maxY);
  return cv::Point(x, y);
}

}  // namespace

namespace {

// The colour photos, each decoded once a process as an 8-bit BGR frame:
// the photo tests take every one at three sizes, and decoding (zlib's and
// libjpeg's scalar code) is a third of their time, more under emulation.
struct Photos
{
  std::vector<std::string> paths;
  std::map<std::string, cv::Mat> bgr;
};

Photos decodePhotos()
{
  const char* dir = std::getenv("TANDRIK_PHOTO_DIR");
  const std::filesystem::path folder =
      dir != nullptr ? dir : "/usr/share/doc/opencv-doc/examples/data";
  Photos photos;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
  {
    const std::string ext = entry.path().extension().string();
    if (ext != ".jpg" && ext != ".png")
      continue;
    const std::string path = entry.path().string();
    // Its channels as stored; then as a frame (IMREAD_COLOR turns it as its
    // EXIF orientation says and takes 16 bits to 8), which differs.
    const cv::Mat image = cv::imread(path, cv::IMREAD_UNCHANGED);
    if (image.empty() || image.channels() < 3)
      continue;
    photos.paths.push_back(path);
    photos.bgr[path] = cv::imread(path, cv::IMREAD_COLOR);
  }
  std::sort(photos.paths.begin(), photos.paths.end());
  return photos;
}

const Photos& decodedPhotos()
{
  static const Photos photos = decodePhotos();
  return photos;
}

}  // namespace

std::vector<std::string> photoPaths()
{
  return decodedPhotos().paths;
}

std::vector<cv::Size> photoSizes(std::size_t index)
{
  const std::vector<cv::Size> sizes = {cv::Size(), cv::Size(1280, 960), cv::Size(640, 480)};
  const char* choice = std::getenv("TANDRIK_PHOTO_SIZES");
  if (choice == nullptr || std::string(choice) != "one")
    return sizes;
  return {sizes[index % sizes.size()]};
}

cv::Mat loadPhoto(const std::string& path, cv::Size size)
{
  const auto& decoded = decodedPhotos().bgr;
  const auto found = decoded.find(path);
  cv::Mat bgr = found != decoded.end() ? found->second : cv::imread(path, cv::IMREAD_COLOR);
  if (bgr.empty())
    return bgr;
  if (size.empty())
    return bgr.clone();
  cv::Mat scaled;
  cv::resize(bgr, scaled, size, 0, 0, cv::INTER_AREA);
  return scaled;
}

cv::Mat darkNoisyFrame(cv::Size size, std::uint32_t seed)
{
  cv::RNG rng(seed);
  // Signed 16-bit values hold the noise's lower tail, such as 30 - 3 * 12 = -6, which the
  // conversion to 8 bits saturates to 0.
  cv::Mat noise(size, CV_16SC3);
  rng.fill(noise, cv::RNG::NORMAL, cv::Scalar::all(30), cv::Scalar::all(12));
  cv::Mat bgr;
  noise.convertTo(bgr, CV_8UC3);
  return bgr;
}

cv::Mat texturedScene(cv::Size size, std::uint32_t seed)
{
  cv::RNG rng(seed);
  cv::Mat bgr(size, CV_8UC3);
  rng.fill(bgr, cv::RNG::UNIFORM, cv::Scalar::all(40), cv::Scalar::all(200));
  cv::GaussianBlur(bgr, bgr, cv::Size(0, 0), 3.0);
  for (int i = 0; i < 12; ++i)
  {
    const cv::Point c(rng.uniform(0, size.width), rng.uniform(0, size.height));
    const cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
    cv::circle(bgr, c, rng.uniform(5, size.width / 12), colour, cv::FILLED);
  }
  // The markers are drawn last, so that no patch covers them. At 640x480 the green one has radius
  // 21 at (213, 240), the red one 17 at (426, 160).
  cv::circle(bgr, cv::Point(size.width / 3, size.height / 2), size.width / 30,
             cv::Scalar(40, 220, 40), cv::FILLED);
  cv::circle(bgr, cv::Point(2 * size.width / 3, size.height / 3), size.width / 36,
             cv::Scalar(30, 30, 230), cv::FILLED);
  return bgr;
}

cv::Mat pruningPlane(cv::Size size, std::mt19937& rng)
{
  cv::Mat plane = cv::Mat::zeros(size, CV_8UC1);
  // One size is shared by the whole plane so that its shapes compete. With w = 10 and h = 6 the
  // solid box has contour area 9 * 5 = 45, and the one a row short 9 * 4 = 36.
  const int w = uniform(rng, 3, 40);
  const int h = uniform(rng, 3, 40);
  const cv::Scalar on(255);
  const auto box = [&](int bw, int bh) { return cv::Rect(placeBox(plane, bw, bh, rng), cv::Size(bw, bh)); };
  for (int i = uniform(rng, 2, 7); i > 0; --i)
  {
    switch (uniform(rng, 0, 7))
    {
    case 0:  // the solid box whose area is the bound of every other here
      cv::rectangle(plane, box(w, h), on, cv::FILLED);
      break;
    case 1:  // the same area turned: a tie
      cv::rectangle(plane, box(h, w), on, cv::FILLED);
      break;
    case 2:  // an outline: the same box, the same outer area
      cv::rectangle(plane, box(w, h), on, 1);
      break;
    case 3:  // a diagonal: the same box, no area
    {
      const cv::Rect r = box(w, h);
      // br() lies one past the last row and column, so (1, 1) is taken off to end on the box's
      // last pixel.
      cv::line(plane, r.tl(), r.br() - cv::Point(1, 1), on, 1, cv::LINE_8);
      break;
    }
    case 4:  // one row short: a box just below the bound
      cv::rectangle(plane, box(w, h - 1), on, cv::FILLED);
      break;
    case 5:  // an L along two sides of the box: a large box, a small area
    {
      const cv::Rect r = box(w, h);
      cv::line(plane, r.tl(), cv::Point(r.x, r.y + h - 1), on, 1, cv::LINE_8);
      cv::line(plane, cv::Point(r.x, r.y + h - 1), r.br() - cv::Point(1, 1), on, 1, cv::LINE_8);
      break;
    }
    case 6:  // a ring around a box as large as its hole allows
    {
      const cv::Rect r = box(w + 6, h + 6);
      cv::rectangle(plane, r, on, 1);
      // Offset 2 and size w + 2 leave one empty pixel between ring and box on each side: the ring
      // is at columns 0 and w + 5, the box at 2 to w + 3.
      cv::rectangle(plane, cv::Rect(r.x + 2, r.y + 2, w + 2, h + 2) & cv::Rect(cv::Point(), size), on,
                    cv::FILLED);
      break;
    }
    default:  // specks
      for (int k = uniform(rng, 1, 30); k > 0; --k)
        plane.at<uchar>(randomPoint(rng, size)) = 255;
      break;
    }
  }
  return plane;
}

cv::Mat generatedPlane(cv::Size size, std::mt19937& rng)
{
  using Painter = void (*)(cv::Mat&, std::mt19937&);
  // The table's order is part of what a seed means, and its length must match the 0 to 7 drawn
  // below.
  static const Painter painters[] = {smallBlobs, ringsWithBlobsInside, equalAreas,
                                     onTheBorder, bandLimitAreas, diagonalChains,
                                     thinBars, noise};
  cv::Mat plane = cv::Mat::zeros(size, CV_8UC1);
  for (int i = uniform(rng, 1, 4); i > 0; --i)
    painters[uniform(rng, 0, 7)](plane, rng);
  return plane;
}

cv::Mat generatedHsvScene(cv::Size size, std::mt19937& rng)
{
  // Hue and saturation levels on both sides of each threshold.
  static const int hues[] = {0, 30, 50, 51, 60, 120, 150, 151, 179};
  static const int saturations[] = {0, 100, 150, 151, 200, 255};
  // The background and shape levels are drawn independently and may coincide, in which case the
  // shapes vanish from that channel.
  cv::Mat hue(size, CV_8UC1, cv::Scalar(hues[uniform(rng, 0, 8)]));
  cv::Mat saturation(size, CV_8UC1, cv::Scalar(saturations[uniform(rng, 0, 5)]));
  const cv::Mat huePlane = generatedPlane(size, rng);
  hue.setTo(hues[uniform(rng, 0, 8)], huePlane);
  const cv::Mat saturationPlane = generatedPlane(size, rng);
  saturation.setTo(saturations[uniform(rng, 0, 5)], saturationPlane);
  // Green shapes that are saturated too, as vivid markers are.
  const cv::Mat vivid = generatedPlane(size, rng);
  // Painted after the other masks, so these pixels end up at hue 60 and saturation 255 whatever
  // lay there.
  hue.setTo(60, vivid);
  saturation.setTo(255, vivid);
  cv::Mat value(size, CV_8UC1);
  // As in noise(), this channel depends on cv::theRNG()'s state, not on `rng`.
  cv::randu(value, 0, 256);
  cv::Mat hsv;
  cv::merge(std::vector<cv::Mat>{hue, saturation, value}, hsv);
  return hsv;
}

cv::Mat toHsv(const cv::Mat& bgr)
{
  cv::Mat hsv;
  // For 8-bit images OpenCV halves the hue to fit 0 to 179, so pure green, 120 degrees, becomes
  // 60.
  cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
  return hsv;
}

cv::Mat allColours()
{
  cv::Mat bgr(4096, 4096, CV_8UC3);
  std::uint8_t* p = bgr.ptr<std::uint8_t>();
  for (std::uint32_t colour = 0; colour < (1u << 24); ++colour, p += 3)
  {
    p[0] = static_cast<std::uint8_t>(colour);
    p[1] = static_cast<std::uint8_t>(colour >> 8);
    p[2] = static_cast<std::uint8_t>(colour >> 16);
  }
  return bgr;
}

}  // namespace scenes
}  // namespace tandrik
