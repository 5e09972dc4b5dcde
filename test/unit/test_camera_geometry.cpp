// A calibration judged as it comes, against the lens models and coefficient
// counts OpenCV undoes; the rays of a binned or cropped frame's pixels
// against points projected through the full sensor by OpenCV's own
// projectPoints, and against image_geometry's pinhole model.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <image_geometry/pinhole_camera_model.h>
#include <opencv2/calib3d.hpp>
#include <sensor_msgs/CameraInfo.h>

#include "floor/camera_geometry.h"

namespace tandrik {

namespace {

// The two focal lengths differ, and the principal point (650, 470) lies off the middle (640, 480)
// of the 1280 x 960 sensor, so swapping the axes or assuming a centred lens changes the rays.
const cv::Matx33d SENSOR_K(900, 0, 650, 0, 905, 470, 0, 0, 1);
// In OpenCV's order: k1, k2, p1, p2, k3. The tangential terms p1 and p2 are not zero, so the
// distortion is not purely radial.
const std::vector<double> WIDE = {-0.3, 0.1, 0.001, -0.002, 0.0};

// Sets neither binning nor region of interest; a case that needs them sets them on the returned
// copy, by hand or through streamed().
CameraCalibration calibration(const std::string& model, const std::vector<double>& D)
{
  CameraCalibration c;
  c.width = 1280;
  c.height = 960;
  c.distortionModel = model;
  c.D = D;
  c.K = SENSOR_K;
  return c;
}

// Points the camera sees, in its optical frame: the axis, near a corner,
// and off to the lower right.
const std::vector<cv::Point3d> SEEN = {{0, 0, 1}, {-0.6, -0.45, 1}, {0.5, 0.4, 1.2}, {0.02, -0.3, 0.9}};

// Brings vectors of different lengths to a common one, so that only direction is compared: the
// camera's rays have z = 1, the points in SEEN their own depths. For nearly parallel vectors the
// norm of the difference of two such units is the angle between them in radians, which is how the
// tolerances below read. `v` must not be the zero vector.
cv::Vec3d unit(const cv::Vec3d& v)
{
  return v / cv::norm(v);
}

// A calibration of the whole sensor, streamed binned and cropped as given.
CameraCalibration streamed(CameraCalibration calibrated, unsigned binningX, unsigned binningY, unsigned roiX,
                           unsigned roiY, unsigned roiWidth, unsigned roiHeight)
{
  // `calibrated` is a copy, so the caller's calibration stays that of the whole sensor. The region
  // is given in full-sensor pixels, before binning: 800 x 600 binned 2 x 2 streams as 400 x 300.
  calibrated.binningX = binningX;
  calibrated.binningY = binningY;
  calibrated.roiX = roiX;
  calibrated.roiY = roiY;
  calibrated.roiWidth = roiWidth;
  calibrated.roiHeight = roiHeight;
  return calibrated;
}

}  // namespace

// Each row is judged on its own. A usable one must give the expected lens model, an empty reason
// and finite rays; a refused one must give a reason that holds the row's words.
TEST(CameraGeometry, ACalibrationIsJudgedByTheLensModelsAndCountsOpenCVTakes)
{
  struct Case
  {
    const char* what;
    CameraCalibration calibration;
    bool usable;
    // Compared for usable rows alone; in a refused row it is a filler.
    LensModel lens;
    const char* problem;  // words the reason holds
  };
  const std::vector<double> none;
  CameraCalibration zeroK = calibration("plumb_bob", WIDE);
  zeroK.K = cv::Matx33d::zeros();
  CameraCalibration negativeFocal = calibration("plumb_bob", WIDE);
  negativeFocal.K(1, 1) = -905;
  CameraCalibration infiniteK = calibration("", none);
  infiniteK.K(0, 2) = INFINITY;
  // Starts from a good calibration on each call and changes one entry, so a refusal can only come
  // from that entry.
  const auto withK = [](int row, int col, double value) {
    CameraCalibration c = calibration("plumb_bob", WIDE);
    c.K(row, col) = value;
    return c;
  };
  // 1e308 is still a finite double, so a check for finiteness alone would let it through; it is
  // the bound of 1e9 pixels that refuses it. The long lens below, at 1e6, stays under that bound
  // and is taken.
  CameraCalibration hugeFocal = calibration("plumb_bob", WIDE);
  hugeFocal.K(0, 0) = hugeFocal.K(1, 1) = 1e308;
  CameraCalibration longLens = calibration("plumb_bob", WIDE);
  longLens.K(0, 0) = longLens.K(1, 1) = 1e6;
  // K(2,2) keeps its 1, so the bottom row is (1, 1, 1): looking at the last entry alone would not
  // catch it.
  CameraCalibration onesBelow = calibration("plumb_bob", WIDE);
  onesBelow.K(2, 0) = onesBelow.K(2, 1) = 1.0;
  CameraCalibration roiBeyond = calibration("plumb_bob", WIDE);
  // Columns 700 to 700 + 640 = 1340 run past the width of 1280, while 480 rows from 0 fit in 960:
  // the width alone is at fault.
  roiBeyond.roiX = 700;
  roiBeyond.roiWidth = 640;
  roiBeyond.roiHeight = 480;
  CameraCalibration roiEmpty = calibration("plumb_bob", WIDE);
  // An offset with no width or height set. A region of zeros throughout means the whole sensor, as
  // the next test has it, but with an offset the zero size is refused as empty.
  roiEmpty.roiX = 10;
  roiEmpty.roiY = 10;
  // Coefficients that are all zero count as no lens whatever the model's name or their number:
  // three zeros under "mystery" are taken. Once one is not zero, both name and count must fit, and
  // the name for a fisheye lens is "equidistant", so "fisheye" is refused. A skew, K(0,1), is
  // allowed within the bound, but an entry below the diagonal is not.
  const Case cases[] = {
      {"K alone", calibration("", none), true, LensModel::NONE, ""},
      {"plumb_bob, no coefficients", calibration("plumb_bob", none), true, LensModel::NONE, ""},
      {"plumb_bob, five zeros", calibration("plumb_bob", {0, 0, 0, 0, 0}), true, LensModel::NONE, ""},
      {"an unknown model, all zero", calibration("mystery", {0, 0, 0}), true, LensModel::NONE, ""},
      {"plumb_bob, 4", calibration("plumb_bob", {-0.3, 0.1, 0.001, -0.002}), true, LensModel::OPENCV, ""},
      {"plumb_bob, 5", calibration("plumb_bob", WIDE), true, LensModel::OPENCV, ""},
      {"rational_polynomial, 8",
       calibration("rational_polynomial", {-0.3, 0.1, 0.001, -0.002, 0.01, 0.02, -0.01, 0.005}), true,
       LensModel::OPENCV, ""},
      {"rational_polynomial, 12", calibration("rational_polynomial", {-0.3, 0.1, 0.001, -0.002, 0.01, 0.02, -0.01,
                                                                      0.005, 1e-3, -1e-3, 2e-3, 1e-4}),
       true, LensModel::OPENCV, ""},
      {"rational_polynomial, 14",
       calibration("rational_polynomial",
                   {-0.3, 0.1, 0.001, -0.002, 0.01, 0.02, -0.01, 0.005, 1e-3, -1e-3, 2e-3, 1e-4, 1e-3, -2e-3}),
       true, LensModel::OPENCV, ""},
      {"equidistant, 4", calibration("equidistant", {-0.01, 0.002, 0.001, -0.0005}), true, LensModel::FISHEYE, ""},
      {"plumb_bob, 3", calibration("plumb_bob", {-0.3, 0.1, 0.001}), false, LensModel::NONE,
       "plumb_bob lens with 3 coefficients"},
      {"plumb_bob, 6", calibration("plumb_bob", {-0.3, 0.1, 0.001, -0.002, 0.0, 0.01}), false, LensModel::NONE,
       "plumb_bob lens with 6 coefficients"},
      {"rational_polynomial, 7", calibration("rational_polynomial", {-0.3, 0.1, 0.001, -0.002, 0.01, 0.02, -0.01}),
       false, LensModel::NONE, "rational_polynomial lens with 7 coefficients"},
      {"equidistant, 5", calibration("equidistant", WIDE), false, LensModel::NONE,
       "equidistant lens with 5 coefficients"},
      {"an unknown model", calibration("fisheye", {-0.01, 0.002, 0.001, -0.0005}), false, LensModel::NONE,
       "\"fisheye\""},
      {"coefficients without a model", calibration("", WIDE), false, LensModel::NONE, "no distortion model"},
      {"a coefficient not a number", calibration("plumb_bob", {NAN, 0.1, 0, 0, 0}), false, LensModel::NONE,
       "not a finite number"},
      {"an all-zero K", zeroK, false, LensModel::NONE, "all-zero K"},
      {"a negative focal length", negativeFocal, false, LensModel::NONE, "positive focal lengths"},
      {"an infinite principal point", infiniteK, false, LensModel::NONE, "finite"},
      {"K(2,2) zero", withK(2, 2, 0.0), false, LensModel::NONE, "(0, 0, 1) as its bottom row"},
      {"K(2,2) two", withK(2, 2, 2.0), false, LensModel::NONE, "(0, 0, 1) as its bottom row"},
      {"a bottom row of ones", onesBelow, false, LensModel::NONE, "(0, 0, 1) as its bottom row"},
      {"K(1,0) not zero", withK(1, 0, 5.0), false, LensModel::NONE, "upper-triangular"},
      {"fx = fy = 1e308", hugeFocal, false, LensModel::NONE, "beyond 1e9 pixels"},
      {"a skew of 1e308", withK(0, 1, 1e308), false, LensModel::NONE, "beyond 1e9 pixels"},
      {"a principal point at -1e308", withK(1, 2, -1e308), false, LensModel::NONE, "beyond 1e9 pixels"},
      {"a skew of 2", withK(0, 1, 2.0), true, LensModel::OPENCV, ""},
      {"a long lens, fx = fy = 1e6", longLens, true, LensModel::OPENCV, ""},
      {"a region beyond the sensor", roiBeyond, false, LensModel::NONE, "640x480 at (700, 0) beyond its 1280x960"},
      {"an empty region", roiEmpty, false, LensModel::NONE, "empty"},
  };
  for (const Case& c : cases)
  {
    // Not empty at the start, so the check for an empty reason further down shows that judge()
    // clears it on success and does not merely leave it alone.
    std::string problem = "left over";
    const std::optional<CameraGeometry> camera = CameraGeometry::judge(c.calibration, problem);
    // An assertion rather than an expectation, as the lines below dereference `camera`; the first
    // row judged wrongly therefore ends the test, and later rows are not tried.
    ASSERT_EQ(camera.has_value(), c.usable) << c.what << ": " << problem;
    if (!c.usable)
    {
      // Searches for a part of the reason, so the wording round it may change without breaking the
      // row.
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
      continue;
    }
    EXPECT_EQ(problem, "") << c.what;
    EXPECT_EQ(camera->lens(), c.lens) << c.what;
    // What is taken, OpenCV undoes: a ray for every pixel, none refused.
    const std::vector<cv::Vec3d> rays = camera->rays({{650, 470}, {0, 0}, {1279.5, 959.5}});
    ASSERT_EQ(rays.size(), 3u) << c.what;
    for (const cv::Vec3d& ray : rays)
      EXPECT_TRUE(std::isfinite(ray[0]) && std::isfinite(ray[1]) && ray[2] == 1.0) << c.what << ": " << ray;
  }
}

// The expected size is the region's, or the sensor's where the region is all zeros, divided by the
// binning and rounded down: 801 / 2 gives 400 columns. A binning of 0 means the same as 1.
TEST(CameraGeometry, StreamedFramesAreTheRegionOfInterestBinned)
{
  struct Case
  {
    const char* what;
    unsigned binningX, binningY, roiX, roiY, roiWidth, roiHeight;
    cv::Size frame;
  };
  const Case cases[] = {
      {"the whole sensor", 0, 0, 0, 0, 0, 0, {1280, 960}},
      {"binning 1 is none", 1, 1, 0, 0, 0, 0, {1280, 960}},
      {"binned 2x2", 2, 2, 0, 0, 0, 0, {640, 480}},
      {"binned 4x2", 4, 2, 0, 0, 0, 0, {320, 480}},
      {"cropped", 0, 0, 320, 240, 640, 480, {640, 480}},
      {"cropped at the origin", 0, 0, 0, 0, 640, 480, {640, 480}},
      {"cropped and binned", 2, 2, 100, 50, 800, 600, {400, 300}},
      {"an odd size binned: the last column dropped", 2, 2, 0, 0, 801, 601, {400, 300}},
  };
  for (const Case& c : cases)
  {
    CameraCalibration calibrated = calibration("plumb_bob", WIDE);
    std::string problem;
    const std::optional<CameraGeometry> camera =
        CameraGeometry::judge(streamed(calibrated, c.binningX, c.binningY, c.roiX, c.roiY, c.roiWidth, c.roiHeight), problem);
    ASSERT_TRUE(camera) << c.what << ": " << problem;
    EXPECT_EQ(camera->frameSize(), c.frame) << c.what;
    // The sensor's size stays that of the calibration, however the frame is cropped or binned.
    EXPECT_EQ(camera->sensorSize(), cv::Size(1280, 960)) << c.what;
  }
}

// A round trip: known points are projected to the full sensor by OpenCV, moved into the streamed
// frame by plain arithmetic, and turned back to rays by the camera under test, which must point at
// the points again.
TEST(CameraGeometry, ABinnedOrCroppedPixelsRayPointsAtWhatTheSensorSaw)
{
  struct Case
  {
    const char* what;
    std::string model;
    std::vector<double> D;
    unsigned binningX, binningY, roiX, roiY, roiWidth, roiHeight;
  };
  const std::vector<double> rational = {-0.3, 0.1, 0.001, -0.002, 0.01, 0.02, -0.01, 0.005};
  const std::vector<double> fisheye = {-0.01, 0.002, 0.001, -0.0005};
  const Case cases[] = {
      {"a wide lens", "plumb_bob", WIDE, 0, 0, 0, 0, 0, 0},
      {"a wide lens binned 2x2", "plumb_bob", WIDE, 2, 2, 0, 0, 0, 0},
      {"a wide lens binned 4x2", "plumb_bob", WIDE, 4, 2, 0, 0, 0, 0},
      {"a wide lens cropped", "plumb_bob", WIDE, 0, 0, 100, 50, 1000, 800},
      {"a wide lens cropped and binned", "plumb_bob", WIDE, 2, 2, 100, 50, 1000, 800},
      {"a rational lens binned", "rational_polynomial", rational, 2, 2, 0, 0, 0, 0},
      {"a fisheye cropped and binned", "equidistant", fisheye, 2, 2, 100, 50, 1000, 800},
      {"no lens, cropped and binned", "", {}, 2, 3, 100, 50, 1000, 800},
  };
  for (const Case& c : cases)
  {
    CameraCalibration calibrated = calibration(c.model, c.D);
    std::string problem;
    const std::optional<CameraGeometry> camera =
        CameraGeometry::judge(streamed(calibrated, c.binningX, c.binningY, c.roiX, c.roiY, c.roiWidth, c.roiHeight), problem);
    ASSERT_TRUE(camera) << c.what << ": " << problem;
    // Where the full sensor sees each point (OpenCV's own projection), then
    // that pixel in the streamed frame: the region's offset off, binned.
    std::vector<cv::Point2d> onSensor;
    // The fisheye model has a projection of its own. cv::projectPoints would accept the same four
    // numbers but read them as k1, k2, p1, p2, and give wrong pixels without an error. Note that
    // the two functions take the output at different places in their arguments.
    if (c.model == "equidistant")
      cv::fisheye::projectPoints(SEEN, onSensor, cv::Vec3d(), cv::Vec3d(), SENSOR_K, c.D);
    else
      cv::projectPoints(SEEN, cv::Vec3d(), cv::Vec3d(), SENSOR_K, c.D, onSensor);
    // An unset binning of 0 becomes 1, or the division below would be by zero.
    const double bx = c.binningX ? c.binningX : 1, by = c.binningY ? c.binningY : 1;
    std::vector<cv::Point2d> inFrame;
    // The offset is in sensor pixels, so it comes off before the division. With no lens, offset
    // (100, 50) and binning 2 x 3, the point (0.5, 0.4, 1.2) falls at (1025, 771.7) on the sensor
    // and at (462.5, 240.6) in the frame.
    for (const cv::Point2d& p : onSensor)
      inFrame.emplace_back((p.x - c.roiX) / bx, (p.y - c.roiY) / by);
    const std::vector<cv::Vec3d> rays = camera->rays(inFrame);
    // Must hold before the loop, which indexes `rays` by the points of SEEN.
    ASSERT_EQ(rays.size(), SEEN.size()) << c.what;
    for (size_t i = 0; i < SEEN.size(); ++i)
    {
      // Undistorting iterates a few times: within 1e-4 rad, 0.2 mm at 2 m.
      const cv::Vec3d seen(SEEN[i].x, SEEN[i].y, SEEN[i].z);
      EXPECT_LT(cv::norm(unit(rays[i]) - unit(seen)), 1e-4)
          << c.what << ": point " << SEEN[i] << " at " << inFrame[i] << ", ray " << rays[i];
    }
  }
}

// The same calibration is given twice, as a ROS message to image_geometry and as a
// CameraCalibration to judge(); frame size and rays must agree. The two descriptions have to be
// kept alike when a case is added.
TEST(CameraGeometry, RaysAreImageGeometrysForTheSameBinnedOrCroppedFrame)
{
  struct Case
  {
    const char* what;
    const char* model;
    std::vector<double> D;
    unsigned binning;
    bool roi;
  };
  const Case cases[] = {
      {"plumb_bob", "plumb_bob", WIDE, 1, false},
      {"plumb_bob, binned", "plumb_bob", WIDE, 2, false},
      {"plumb_bob, cropped", "plumb_bob", WIDE, 1, true},
      {"plumb_bob, cropped and binned", "plumb_bob", WIDE, 2, true},
      {"equidistant, cropped and binned", "equidistant", {-0.01, 0.002, 0.001, -0.0005}, 2, true},
      {"no lens, cropped and binned", "plumb_bob", {0, 0, 0, 0, 0}, 2, true},
  };
  // In pixels of the streamed frame. They all lie within 400 x 300, the smallest frame of the
  // cases (800 x 600 binned by 2), so they suit the larger frames too.
  const std::vector<cv::Point2d> pixels = {{320, 240}, {0, 0}, {399.5, 299.5}, {3.25, 290.75}, {200.1, 10.9}};
  for (const Case& c : cases)
  {
    sensor_msgs::CameraInfo info;
    info.width = 1280;
    info.height = 960;
    info.distortion_model = c.model;
    info.D = c.D;
    info.binning_x = info.binning_y = c.binning;
    if (c.roi)
    {
      info.roi.x_offset = 100;
      info.roi.y_offset = 50;
      info.roi.width = 800;
      info.roi.height = 600;
    }
    // Both hold the nine entries row by row, so a straight copy keeps their places.
    std::copy(SENSOR_K.val, SENSOR_K.val + 9, info.K.begin());
    // With R the identity and the left 3 x 3 of P equal to K, rectifying removes the lens and
    // nothing else: the ray comes out in the camera's own optical frame, where the rays under test
    // are. Another R would turn theirs, and a P that differs from SENSOR_K would no longer
    // describe the same camera.
    info.R = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    info.P = {900, 0, 650, 0, 0, 905, 470, 0, 0, 0, 1, 0};
    image_geometry::PinholeCameraModel model;
    // fromCameraInfo returns whether the parameters changed, which they do for a model made afresh
    // in each case.
    ASSERT_TRUE(model.fromCameraInfo(info));

    CameraCalibration calibrated = calibration(c.model, c.D);
    calibrated.binningX = calibrated.binningY = c.binning;
    if (c.roi)
    {
      calibrated.roiX = 100;
      calibrated.roiY = 50;
      calibrated.roiWidth = 800;
      calibrated.roiHeight = 600;
    }
    std::string problem;
    const std::optional<CameraGeometry> camera = CameraGeometry::judge(calibrated, problem);
    ASSERT_TRUE(camera) << c.what << ": " << problem;
    EXPECT_EQ(camera->frameSize(), model.reducedResolution()) << c.what;
    const std::vector<cv::Vec3d> rays = camera->rays(pixels);
    for (size_t i = 0; i < pixels.size(); ++i)
    {
      // Two steps: rectifyPoint takes the lens out of the pixel, still in pixels of the streamed
      // frame, then projectPixelTo3dRay turns that pixel into a direction.
      const cv::Point3d theirs = model.projectPixelTo3dRay(model.rectifyPoint(pixels[i]));
      // rectifyPoint works in float: a few millionths of a radian.
      EXPECT_LT(cv::norm(unit(rays[i]) - unit(cv::Vec3d(theirs.x, theirs.y, theirs.z))), 1e-5)
          << c.what << " at " << pixels[i];
    }
  }
}

TEST(CameraGeometry, RaysMeetTheFloorWhereTheCameraLooks)
{
  // No lens, 2 m up, looking straight down: the image's columns along -y of
  // the floor, its rows along -x. Pixel (u, v) sees
  // x = -2 (v - 470) / 905, y = -2 (u - 650) / 900.
  std::string problem;
  const std::optional<CameraGeometry> camera = CameraGeometry::judge(calibration("", {}), problem);
  ASSERT_TRUE(camera) << problem;
  CameraPose pose;
  // The columns are the optical axes in floor coordinates: image right is (0, -1, 0), image down
  // (-1, 0, 0) and the viewing direction (0, 0, -1), straight down.
  pose.opticalToFloor = cv::Matx33d(0, -1, 0, -1, 0, 0, 0, 0, -1);
  // The camera stands over x = 0.5, which is added to the x worked out above.
  pose.origin = cv::Vec3d(0.5, 0.0, 2.0);
  // The last argument is the height of the plane the rays are met with, here 0.1 m above the
  // floor. The first pixel is the principal point, so its ray goes straight down.
  const std::vector<FloorPlace> places = placeThroughCamera(*camera, pose, {{650, 470}, {1100, 20}}, 0.1);
  ASSERT_EQ(places.size(), 2u);
  EXPECT_TRUE(places[0].found && places[1].found);
  // At 0.1 m up the ray has come 1.9 m.
  EXPECT_NEAR(places[0].point.x, 0.5, 1e-12);
  EXPECT_NEAR(places[0].point.y, 0.0, 1e-12);
  // 450 rows above the principal point: 0.5 + 1.9 * 450 / 905, about 1.445. The 450 columns to its
  // right give y = -0.95 in the next check.
  EXPECT_NEAR(places[1].point.x, 0.5 - 1.9 * (20.0 - 470.0) / 905.0, 1e-12);
  EXPECT_NEAR(places[1].point.y, -1.9 * (1100.0 - 650.0) / 900.0, 1e-12);
  // Compared exactly: the height is handed back as given, not worked out along the ray.
  EXPECT_EQ(places[1].point.z, 0.1);

  // The same map in batches, for the covariance; nothing for no pixels.
  std::vector<cv::Point2d> floor;
  std::vector<bool> found;
  cameraPixelsToFloor(*camera, pose, 0.1)({{1100, 20}}, floor, found);
  ASSERT_EQ(floor.size(), 1u);
  EXPECT_NEAR(floor[0].x, places[1].point.x, 1e-12);
  // `floor` and `found` still hold the result of the call before, so this also checks that a call
  // without pixels empties them.
  cameraPixelsToFloor(*camera, pose, 0.1)({}, floor, found);
  EXPECT_TRUE(floor.empty() && found.empty());
}

}  // namespace tandrik
