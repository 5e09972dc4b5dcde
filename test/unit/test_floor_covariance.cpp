// A marker's and the pair's covariance on the floor against Monte Carlo
// runs: pixels shaken by Gaussian noise and carried through the true,
// nonlinear mapping, for a homography and for a camera with a lens, at the
// image's centre, a corner and the far field.
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>

#include "floor/floor_covariance.h"
#include "floor/floor_geometry.h"

namespace tandrik {

namespace {

constexpr int SAMPLES = 40000;
// A sample covariance of 40000 draws is off by about sqrt(2 / 40000), 0.7 %,
// of the scale sqrt(Cii Cjj); four times that is a fault.
constexpr double MONTE_CARLO_TOLERANCE = 0.03;

// A 640x480 camera with a 600 px focal length, 1.2 m above the floor at
// the origin, looking 20 degrees left of +x, pitched down by 30 degrees and
// rolled by 8: its top-left corner sees the floor 14 m away. Built from its
// pose, as a calibration would.
struct TiltedCamera
{
  cv::Matx33d K{600, 0, 320, 0, 600, 240, 0, 0, 1};
  cv::Vec3d centre{0, 0, 1.2};
  cv::Matx33d opticalToFloor;

  TiltedCamera()
  {
    const double yaw = 20.0 * M_PI / 180.0, pitch = 30.0 * M_PI / 180.0, roll = 8.0 * M_PI / 180.0;
    const cv::Vec3d forward(std::cos(pitch) * std::cos(yaw), std::cos(pitch) * std::sin(yaw), -std::sin(pitch));
    const cv::Vec3d level(std::sin(yaw), -std::cos(yaw), 0);
    const cv::Vec3d right = std::cos(roll) * level + std::sin(roll) * forward.cross(level);
    const cv::Vec3d down = forward.cross(right);
    for (int row = 0; row < 3; ++row)
    {
      opticalToFloor(row, 0) = right[row];
      opticalToFloor(row, 1) = down[row];
      opticalToFloor(row, 2) = forward[row];
    }
  }

  // The floor (x, y, 1) to pixels is K [r1 r2 t] of the floor-to-optical
  // transform; its inverse, signed so that w > 0 on the floor.
  cv::Matx33d imageToFloor() const
  {
    const cv::Matx33d R = opticalToFloor.t();
    const cv::Vec3d t = -(R * centre);
    const cv::Matx33d floorToImage = K * cv::Matx33d(R(0, 0), R(0, 1), t[0], R(1, 0), R(1, 1), t[1],
                                                     R(2, 0), R(2, 1), t[2]);
    cv::Matx33d H = floorToImage.inv();
    if ((H * cv::Vec3d(320, 240, 1))[2] < 0)
      H = -H;
    return H;
  }

  // Where the ray through a point (x, y) of the normalised image plane
  // meets the floor, written out: the ray d = R (x, y, 1) from the centre c,
  // c + t d at t = -c_z / d_z; false behind the camera.
  bool floorOf(const cv::Point2d& normalised, cv::Point2d& floor) const
  {
    const cv::Vec3d d = opticalToFloor * cv::Vec3d(normalised.x, normalised.y, 1.0);
    const double t = -centre[2] / d[2];
    floor = cv::Point2d(centre[0] + t * d[0], centre[1] + t * d[1]);
    return t > 0;
  }

  // The pinhole's own Jacobian of that place by the pixel, differentiated
  // by hand: with M = R K^-1 and d = M (u, v, 1), the place is
  // c_xy - c_z d_xy / d_z, so d place_i / d u_j = -c_z (M_ij d_z - d_i M_2j) / d_z^2.
  cv::Matx22d pinholeJacobian(const cv::Point2d& pixel) const
  {
    const cv::Matx33d M = opticalToFloor * K.inv();
    const cv::Vec3d d = M * cv::Vec3d(pixel.x, pixel.y, 1.0);
    cv::Matx22d J;
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j)
        J(i, j) = -centre[2] * (M(i, j) * d[2] - d[i] * M(2, j)) / (d[2] * d[2]);
    return J;
  }
};

// A wide lens's distortion (plumb_bob): a corner pixel lands well inside.
const std::vector<double> WIDE_LENS = {-0.3, 0.1, 0.001, -0.002, 0.0};

// The calibrated camera's way to the floor: the lens undone
// (cv::undistortPoints), the ray turned into the floor frame, met with the
// floor's plane.
PixelToFloor throughLens(const TiltedCamera& camera)
{
  return [camera](const cv::Point2d& pixel, cv::Point2d& floor) {
    std::vector<cv::Point2d> normalised;
    cv::undistortPoints(std::vector<cv::Point2d>{pixel}, normalised, camera.K, WIDE_LENS);
    return camera.floorOf(normalised[0], floor);
  };
}

// The same camera without its lens: the pinhole, K's inverse, the truth
// that its homography stands for.
PixelToFloor throughPinhole(const TiltedCamera& camera)
{
  return [camera](const cv::Point2d& pixel, cv::Point2d& floor) {
    const cv::Vec3d normalised = camera.K.inv() * cv::Vec3d(pixel.x, pixel.y, 1.0);
    return camera.floorOf({normalised[0] / normalised[2], normalised[1] / normalised[2]}, floor);
  };
}

PixelToFloor throughHomography(const cv::Matx33d& H)
{
  return [H](const cv::Point2d& pixel, cv::Point2d& floor) {
    const FloorPlace place = placeByHomography(H, pixel, 0.0);
    floor = cv::Point2d(place.point.x, place.point.y);
    return place.found;
  };
}

template <int N>
cv::Matx<double, N, N> sampleCovariance(const std::vector<cv::Vec<double, N>>& samples,
                                        const cv::Vec<double, N>& mean)
{
  cv::Matx<double, N, N> sum;
  for (const cv::Vec<double, N>& s : samples)
    sum += (s - mean) * (s - mean).t();
  return sum * (1.0 / static_cast<double>(samples.size() - 1));
}

template <int N>
cv::Vec<double, N> sampleMean(const std::vector<cv::Vec<double, N>>& samples)
{
  cv::Vec<double, N> sum;
  for (const cv::Vec<double, N>& s : samples)
    sum += s;
  return sum * (1.0 / static_cast<double>(samples.size()));
}

// The largest difference of two covariances, each element over
// sqrt(Cii Cjj) of the expected one: correlations and relative variances.
template <int N>
double normalisedDifference(const cv::Matx<double, N, N>& actual, const cv::Matx<double, N, N>& expected)
{
  double largest = 0.0;
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j)
      largest = std::max(largest, std::abs(actual(i, j) - expected(i, j)) /
                                      std::sqrt(expected(i, i) * expected(j, j)));
  return largest;
}

// The floor places of SAMPLES pixels around `pixel`, each axis shaken by
// N(0, pixelSigma^2), each place then by N(0, floorSigma^2).
std::vector<cv::Vec2d> shakenPlaces(const PixelToFloor& toFloor, const cv::Point2d& pixel, double pixelSigma,
                                    double floorSigma, std::mt19937& random)
{
  std::normal_distribution<double> normal;
  std::vector<cv::Vec2d> places;
  for (int i = 0; i < SAMPLES; ++i)
  {
    const cv::Point2d shaken(pixel.x + pixelSigma * normal(random), pixel.y + pixelSigma * normal(random));
    cv::Point2d floor;
    if (!toFloor(shaken, floor))
      ADD_FAILURE() << "a shaken pixel left the floor: " << shaken;
    places.emplace_back(floor.x + floorSigma * normal(random), floor.y + floorSigma * normal(random));
  }
  return places;
}

// The Cholesky factor L of C = L L^T, to draw noise of covariance C.
cv::Matx22d cholesky(const cv::Matx22d& C)
{
  const double l00 = std::sqrt(C(0, 0));
  const double l10 = C(1, 0) / l00;
  return cv::Matx22d(l00, 0, l10, std::sqrt(C(1, 1) - l10 * l10));
}

}  // namespace

TEST(FloorCovariance, AMarkersCovarianceMatchesMonteCarloAtTheCentreACornerAndTheFarField)
{
  enum class Way { HOMOGRAPHY, HOMOGRAPHY_NUMERICALLY, LENS };
  struct Case
  {
    const char* what;
    Way way;
    cv::Point2d pixel;
    double pixelSigma, floorSigma;
  };
  const Case cases[] = {
      {"homography, centre", Way::HOMOGRAPHY, {320, 240}, 0.5, 0.0},
      {"homography, bottom-left corner", Way::HOMOGRAPHY, {4, 476}, 0.5, 0.0},
      {"homography, far field (14 m)", Way::HOMOGRAPHY, {4, 4}, 0.5, 0.0},
      {"homography, centre, with a floor sigma", Way::HOMOGRAPHY, {320, 240}, 0.5, 0.004},
      {"homography by differences, far field", Way::HOMOGRAPHY_NUMERICALLY, {4, 4}, 0.5, 0.0},
      {"lens, centre", Way::LENS, {320, 240}, 0.5, 0.0},
      {"lens, top-right corner", Way::LENS, {636, 4}, 0.5, 0.0},
      {"lens, bottom-left corner, noisier", Way::LENS, {4, 476}, 2.0, 0.0},
      {"lens, far field", Way::LENS, {4, 4}, 0.5, 0.0},
  };
  const TiltedCamera camera;
  const cv::Matx33d H = camera.imageToFloor();
  std::mt19937 random(39);
  for (const Case& c : cases)
  {
    // The places drawn through the camera itself, never through the map under test.
    const PixelToFloor toFloor = c.way == Way::LENS ? throughLens(camera) : throughPinhole(camera);
    cv::Matx22d J;
    if (c.way == Way::HOMOGRAPHY)
      J = homographyJacobian(H, c.pixel);
    else
      ASSERT_TRUE(numericalJacobian(toFloor, c.pixel, J)) << c.what;
    const cv::Matx22d covariance = markerCovariance(J, c.pixelSigma, c.floorSigma);
    const std::vector<cv::Vec2d> places = shakenPlaces(toFloor, c.pixel, c.pixelSigma, c.floorSigma, random);
    const cv::Matx22d observed = sampleCovariance(places, sampleMean(places));
    EXPECT_LT(normalisedDifference(observed, covariance), MONTE_CARLO_TOLERANCE)
        << c.what << ": expected " << covariance << ", Monte Carlo " << observed;
  }
}

// A pixel-by-pixel mapping as a batch one.
PixelsToFloor inBatches(const PixelToFloor& toFloor)
{
  return [toFloor](const std::vector<cv::Point2d>& pixels, std::vector<cv::Point2d>& floor,
                   std::vector<bool>& found) {
    floor.resize(pixels.size());
    found.resize(pixels.size());
    for (size_t i = 0; i < pixels.size(); ++i)
      found[i] = toFloor(pixels[i], floor[i]);
  };
}

TEST(FloorCovariance, ThereIsNoJacobianWhereANeighbourIsBeyondTheHorizon)
{
  // w = 1 - row / 100: the floor ends at row 100.
  const cv::Matx33d horizonAtRow100(0.01, 0, 0, 0, 0.01, 0, 0, -0.01, 1);
  const PixelToFloor toFloor = throughHomography(horizonAtRow100);
  cv::Matx22d J;
  std::vector<cv::Matx22d> Js;
  EXPECT_TRUE(numericalJacobian(toFloor, {50, 98.5}, J));
  EXPECT_TRUE(numericalJacobians(inBatches(toFloor), {{50, 98.5}, {20, 10}}, Js));
  EXPECT_FALSE(numericalJacobian(toFloor, {50, 99.5}, J));
  // One pixel of the batch whose neighbour is past it is enough.
  EXPECT_FALSE(numericalJacobians(inBatches(toFloor), {{20, 10}, {50, 99.5}}, Js));
  // No pixels: no Jacobians, and nothing asked of the mapping.
  EXPECT_TRUE(numericalJacobians(inBatches(toFloor), {}, Js));
  EXPECT_TRUE(Js.empty());
}

TEST(FloorCovariance, JacobiansInABatchAreEachPixelsOwn)
{
  const TiltedCamera camera;
  const std::vector<cv::Point2d> pixels = {{320, 240}, {636, 4}, {4, 476}, {4, 4}, {321.7, 240.2}};
  // Without a lens: the pinhole's own derivative, by hand. Central
  // differences a pixel wide are off by a second-order term, well under
  // 0.1 % of the Jacobian here; a neighbour of another pixel, or a step
  // taken twice, is off by far more.
  std::vector<cv::Matx22d> batch;
  ASSERT_TRUE(numericalJacobians(inBatches(throughPinhole(camera)), pixels, batch));
  ASSERT_EQ(batch.size(), pixels.size());
  for (size_t i = 0; i < pixels.size(); ++i)
  {
    const cv::Matx22d expected = camera.pinholeJacobian(pixels[i]);
    EXPECT_LT(cv::norm(batch[i] - expected, cv::NORM_INF), 1e-3 * cv::norm(expected, cv::NORM_INF))
        << "pixel " << pixels[i] << ": " << batch[i] << ", by hand " << expected;
  }
  // Through the lens, which has no closed form: the differences written
  // out, each of the pixel's own four neighbours through undistortPoints.
  const PixelToFloor lens = throughLens(camera);
  ASSERT_TRUE(numericalJacobians(inBatches(lens), pixels, batch));
  ASSERT_EQ(batch.size(), pixels.size());
  for (size_t i = 0; i < pixels.size(); ++i)
  {
    cv::Point2d right, left, below, above;
    ASSERT_TRUE(lens(pixels[i] + cv::Point2d(1, 0), right) && lens(pixels[i] - cv::Point2d(1, 0), left) &&
                lens(pixels[i] + cv::Point2d(0, 1), below) && lens(pixels[i] - cv::Point2d(0, 1), above));
    const cv::Matx22d expected((right.x - left.x) / 2, (below.x - above.x) / 2, (right.y - left.y) / 2,
                               (below.y - above.y) / 2);
    EXPECT_LT(cv::norm(batch[i] - expected, cv::NORM_INF), 1e-9 * cv::norm(expected, cv::NORM_INF))
        << "pixel " << pixels[i] << ": " << batch[i] << ", written out " << expected;
  }
}

TEST(FloorCovariance, ThePairsPoseCovarianceMatchesMonteCarloAtAnyHeading)
{
  struct Case
  {
    const char* what;
    cv::Point2d red, green;
    cv::Matx22d redCovariance, greenCovariance;
  };
  // Millimetres of noise on markers 15 cm apart, one of them correlated
  // and stretched as far from a camera.
  const cv::Matx22d round(4e-6, 0, 0, 4e-6);
  const cv::Matx22d stretched(2.5e-5, 6e-6, 6e-6, 4e-6);
  const Case cases[] = {
      {"heading 0.6, alike", {1.0, 0.5}, {1.12, 0.59}, round, round},
      {"heading 0.6, unlike", {1.0, 0.5}, {1.12, 0.59}, round, stretched},
      {"heading -2.2, unlike", {2.0, -1.0}, {1.911, -1.121}, stretched, round},
      {"heading near pi, across the wrap", {0.5, 0.0}, {0.35, -0.002}, stretched, round},
  };
  std::mt19937 random(3);
  std::normal_distribution<double> normal;
  for (const Case& c : cases)
  {
    const PairMeasurement m = measurePair({c.red, c.redCovariance}, {c.green, c.greenCovariance});
    const cv::Matx22d Lr = cholesky(c.redCovariance), Lg = cholesky(c.greenCovariance);
    std::vector<cv::Vec4d> poses;  // x, y, heading off the nominal, spacing
    for (int i = 0; i < SAMPLES; ++i)
    {
      const cv::Vec2d r = cv::Vec2d(c.red.x, c.red.y) + Lr * cv::Vec2d(normal(random), normal(random));
      const cv::Vec2d g = cv::Vec2d(c.green.x, c.green.y) + Lg * cv::Vec2d(normal(random), normal(random));
      const PairPose pose = pairPose({r[0], r[1], 0}, {g[0], g[1], 0});
      const double off = std::remainder(pose.theta - m.pose.theta, 2 * M_PI);
      poses.emplace_back(pose.x, pose.y, off, cv::norm(g - r));
    }
    const cv::Matx44d observed = sampleCovariance(poses, sampleMean(poses));
    cv::Matx44d expected;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        expected(i, j) = m.covariance(i, j);
    expected(3, 3) = m.spacingVariance;
    // The spacing's covariance with the pose is not claimed: copied over.
    for (int i = 0; i < 3; ++i)
      expected(i, 3) = expected(3, i) = observed(i, 3);
    EXPECT_LT(normalisedDifference(observed, expected), MONTE_CARLO_TOLERANCE)
        << c.what << ": expected " << expected << ", Monte Carlo " << observed;
    EXPECT_NEAR(m.spacing, cv::norm(c.green - c.red), 1e-12) << c.what;
  }
}

TEST(FloorCovariance, MarkersOnOneSpotGiveAPlaceButNoHeading)
{
  const cv::Matx22d covariance(4e-6, 1e-6, 1e-6, 2e-6);
  const PairMeasurement m = measurePair({{1.0, 2.0}, covariance}, {{1.0, 2.0}, covariance});
  const cv::Matx33d expected(2e-6, 5e-7, 0, 5e-7, 1e-6, 0, 0, 0, 1e6);
  EXPECT_LT(cv::norm(m.covariance - expected, cv::NORM_INF), 1e-18) << m.covariance;
  EXPECT_EQ(m.pose.x, 1.0);
  EXPECT_EQ(m.spacing, 0.0);
  EXPECT_GT(m.spacingVariance, 0.0);
}

TEST(FloorCovariance, TheSixBySixFormPutsXYAndYawInPlaceAndNoVarianceAtZero)
{
  const cv::Matx33d planar(1e-4, 2e-5, 3e-5, 2e-5, 5e-4, 6e-5, 3e-5, 6e-5, 9e-3);
  const std::array<double, 36> expected = {
      1e-4, 2e-5, 0,   0,   0,   3e-5,  //
      2e-5, 5e-4, 0,   0,   0,   6e-5,  //
      0,    0,    1e6, 0,   0,   0,     //
      0,    0,    0,   1e6, 0,   0,     //
      0,    0,    0,   0,   1e6, 0,     //
      3e-5, 6e-5, 0,   0,   0,   9e-3,
  };
  EXPECT_EQ(planarCovariance6(planar), expected);

  const std::array<double, 36> fromZero = planarCovariance6(cv::Matx33d());
  for (size_t i = 0; i < 6; ++i)
    EXPECT_EQ(fromZero[i * 7], i == 0 || i == 1 || i == 5 ? 1e-9 : 1e6) << "variance " << i;
}

}  // namespace tandrik
