// The tuner's HTTP interface (see tuner_api.h): the routes and the checks
// before them, the settings, the camera's pixels, the reports and Save; the
// floor's routes are in floor_routes.cpp.
#include "tuner/tuner_api.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

#include <cv_bridge/cv_bridge.h>
#include <ros/names.h>
#include <sensor_msgs/image_encodings.h>

#include "settings/frame_conversion.h"
#include "tuner/access_token.h"
#include "tuner/colour_json.h"
#include "tuner/http_replies.h"
#include "tuner/marker_pick.h"
#include "tuner/report_json.h"
#include "tuner/settings_file.h"
#include "tuner/settings_json.h"
#include "tuner_page.h"

namespace tandrik {

namespace {

// Used in the stream's Content-Type and in front of each part; the browser splits the stream on
// it, so both places must use the same text.
const char BOUNDARY[] = "tandrikframe";
// How long a stream waits for a frame before it looks whether its page is
// still there, and how long a request waits for the camera's next frame.
constexpr std::chrono::milliseconds STREAM_WAIT(1000);
// cameraFrame's 503 says "within a second", so that text has to change together with this value.
constexpr std::chrono::milliseconds CAMERA_WAIT(1000);

// "host" of "host:port", "[::1]" of "[::1]:port".
std::string hostOf(const std::string& hostHeader)
{
  // An IPv6 address has colons of its own, so it is cut after the bracket: in "[::1]:8080" the "]"
  // is at 4 and the first 5 characters are kept. Without a "]", npos + 1 wraps to 0 and the result
  // is empty.
  if (!hostHeader.empty() && hostHeader.front() == '[')
    return hostHeader.substr(0, hostHeader.find(']') + 1);
  // Without a colon, find gives npos and substr keeps the whole text.
  return hostHeader.substr(0, hostHeader.find(':'));
}

// The most a request's body may hold. The page's largest is a few hundred
// bytes; a larger one is refused as it arrives, never kept whole.
constexpr std::size_t BODY_LIMIT = 64 * 1024;

// The request's body into `body`, or a 413 (or a 400) in `response`.
// cpp-httplib's payload limit (set_payload_max_length) refuses a body whose
// Content-Length is too large, reading past it without keeping it; a chunked
// body it would keep whole, so its chunks are counted here as they come.
bool readBody(const httplib::Request& request, const httplib::ContentReader& reader, std::string& body,
              httplib::Response& response)
{
  // Without either header a request has no body; cpp-httplib would read
  // until the connection closes.
  if (!request.has_header("Content-Length") && !request.has_header("Transfer-Encoding"))
    return true;
  bool tooLarge = false;
  const bool whole = reader([&](const char* data, std::size_t size) {
    // Tested before the append, so `body` never grows past the limit: with 65000 bytes held, a
    // chunk of 1000 would make 66000, above 65536, and is dropped. A body of exactly 65536 bytes
    // passes.
    tooLarge = body.size() + size > BODY_LIMIT;
    if (!tooLarge)
      body.append(data, size);
    // False stops the reader, which then returns false itself; `tooLarge` tells this stop from a
    // broken connection.
    return !tooLarge;
  });
  if (whole)
    return true;
  // Two ways to be too large: the count above for a chunked body, or a 413 that cpp-httplib has
  // already set for a large Content-Length.
  if (tooLarge || response.status == 413)
    fail(response, 413, "the request body is too large: at most " + std::to_string(BODY_LIMIT / 1024) + " KiB");
  else
    fail(response, 400, "the request body cannot be read");
  return false;
}

// Whether `request` comes with a chunked body on a method that no route
// reads one for (GET, HEAD, OPTIONS): cpp-httplib would keep such a body
// whole before any route, past the body limit.
bool unreadChunkedBody(const httplib::Request& request)
{
  static const char* const WITH_BODY[] = {"POST", "PUT", "PATCH", "DELETE"};
  return request.has_header("Transfer-Encoding") &&
         std::none_of(std::begin(WITH_BODY), std::end(WITH_BODY),
                      [&](const char* method) { return request.method == method; });
}

// A route of a method that may carry a body: `handler` sees the request
// with its body read through readBody, as every such route reads it.
httplib::Server::HandlerWithContentReader withBody(httplib::Server::Handler handler)
{
  // The handler is captured by copy, because the route is called long after withBody has returned.
  // When readBody fails it has already filled the response, and the handler does not run.
  return [handler](const httplib::Request& request, httplib::Response& response,
                   const httplib::ContentReader& reader) {
    // The request comes in const, so the body goes into a copy. The copy keeps the parameters and
    // headers, and its `matches` still refer to the path of the original, which outlives the call.
    httplib::Request read = request;
    if (readBody(request, reader, read.body, response))
      handler(read, response);
  };
}


// Must pass before a pixel is read from the frame. The far edges are outside: in a 640x480 frame
// column 639 is accepted, while 640 and -1 are refused.
bool inside(const cv::Mat& frame, cv::Point at, httplib::Response& response)
{
  if (cv::Rect(0, 0, frame.cols, frame.rows).contains(at))
    return true;
  fail(response, 400,
       "column " + std::to_string(at.x) + ", row " + std::to_string(at.y) + " is outside the " +
           std::to_string(frame.cols) + "x" + std::to_string(frame.rows) + " camera frame");
  return false;
}

}  // namespace

// The HTTP routes hold `this` and the streams created here, so the object has to live until the
// server has stopped and its thread has been joined.
TunerApi::TunerApi(FinderLink& finder, const TunerOptions& options, std::string saveTo, std::string layout,
                   std::string token)
    : finder_(finder),
      options_(options),
      saveTo_(std::move(saveTo)),
      layout_(std::move(layout)),
      loopbackOnly_(isLoopbackAddress(options.address)),
      token_(std::move(token))
{
  // Each topic sits under the finder's name: for a finder "/tandrik", "annotated" becomes
  // "/tandrik/annotated". The short name stays the key, and serveOn makes the /stream/ path from
  // it.
  const ros::NodeHandle node;
  for (const char* name : {"annotated", "green_mask", "red_mask"})
    streams_[name] = std::make_unique<ImageStream>(node, ros::names::append(finder.name(), name),
                                                   options.streamRate);
}

void TunerApi::serveOn(httplib::Server& server)
{
  server.set_pre_routing_handler([this](const Request& request, Response& response) {
    if (unreadChunkedBody(request))
    {
      fail(response, 400, "a " + request.method + " request carries no body");
      response.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    return allowed(request, response) ? httplib::Server::HandlerResponse::Unhandled
                                      : httplib::Server::HandlerResponse::Handled;
  });
  const std::map<std::string, std::pair<const char*, const char*>> files = {
      {"/", {TUNER_INDEX_HTML, "text/html; charset=utf-8"}},
      {"/tuner.js", {TUNER_JS, "text/javascript; charset=utf-8"}},
      {"/colours.js", {TUNER_COLOURS_JS, "text/javascript; charset=utf-8"}},
      {"/tuner.css", {TUNER_CSS, "text/css; charset=utf-8"}}};
  for (const auto& file : files)
    server.Get(file.first, [file](const Request&, Response& response) {
      response.set_content(file.second.first, file.second.second);
    });
  for (const auto& entry : streams_)
  {
    const std::string name = entry.first;
    server.Get("/stream/" + name, [this, name](const Request&, Response& response) { stream(name, response); });
  }
  server.Get("/settings", [this](const Request&, Response& response) { getSettings(response); });
  server.Get("/settings/limits", [](const Request&, Response& response) {
    reply(response, 200, tunableLimitsJson());
  });
  server.Post("/settings",
              withBody([this](const Request& request, Response& response) { postSettings(request, response); }));
  server.Get("/pixel", [this](const Request& request, Response& response) { getPixel(request, response); });
  server.Post("/pick", withBody([this](const Request& request, Response& response) { postPick(request, response); }));
  server.Get("/colours", [this](const Request&, Response& response) { getColours(response); });
  server.Post("/colours",
              withBody([this](const Request& request, Response& response) { postColours(request, response); }));
  server.Get("/blobs", [this](const Request&, Response& response) { getBlobs(response); });
  server.Get("/report", [this](const Request&, Response& response) { getReport(response); });
  server.Get("/status", [this](const Request&, Response& response) { getStatus(response); });
  server.Post("/save", withBody([this](const Request&, Response& response) { postSave(response); }));
  server.Get("/floor", [this](const Request& request, Response& response) { getFloor(request, response); });
  server.Get("/floor/spots", [this](const Request&, Response& response) { getSpots(response); });
  server.Post("/floor/spots",
              withBody([this](const Request& request, Response& response) { postSpot(request, response); }));
  server.Delete(R"(/floor/spots/(\d+))",
                withBody([this](const Request& request, Response& response) { deleteSpot(request, response); }));
  server.Post("/floor/use",
              withBody([this](const Request& request, Response& response) { postUse(request, response); }));

  // A known path asked with another method.
  const auto wrongMethod = [](const char* allow) -> httplib::Server::Handler {
    return [allow](const Request& request, Response& response) {
      response.set_header("Allow", allow);
      fail(response, 405, request.method + " is not allowed on " + request.path + ": use " + allow);
    };
  };
  for (const char* path : {"/pixel", "/report", "/status", "/blobs"})
    server.Post(path, withBody(wrongMethod("GET")));
  for (const char* path : {"/pick", "/save", "/floor/use"})
    server.Get(path, wrongMethod("POST"));
  // Any other path: a body is read as on every route, then refused. Listed
  // last, after every route of these methods.
  const auto noSuchPath = withBody([](const Request& request, Response& response) {
    fail(response, 404, "no such path: " + request.path);
  });
  server.Post(".*", noSuchPath);
  server.Put(".*", noSuchPath);
  server.Patch(".*", noSuchPath);
  server.Delete(".*", noSuchPath);
  server.set_payload_max_length(BODY_LIMIT);
  server.set_error_handler([](const Request& request, Response& response) {
    if (!response.body.empty())
      return;
    if (response.status == 404)
      fail(response, 404, "no such path: " + request.path);
    else if (response.status == 413)
      fail(response, 413, "the request body is too large");
    else
      fail(response, response.status,
           "the request cannot be answered (HTTP " + std::to_string(response.status) + ")");
  });
  server.set_exception_handler([](const Request&, Response& response, std::exception_ptr error) {
    std::string why = "internal error";
    try
    {
      std::rethrow_exception(error);
    }
    catch (const std::exception& e)
    {
      why += std::string(": ") + e.what();
    }
    catch (...)
    {
    }
    fail(response, 500, why);
  });
}

// Bound to loopback, only pages of loopback names may ask (a name of
// another site that resolves to loopback does not make its page this one's);
// and a request that changes anything must come from this page or from no
// page at all.
bool TunerApi::carriesToken(const Request& request, Response& response) const
{
  // The cookie is tried first, then the address. Opening /?token=... passes by the parameter and
  // sets the cookie; the page's request for /tuner.js has no parameter and passes by the cookie.
  if (sameToken(cookieValue(request.get_header_value("Cookie"), TOKEN_COOKIE), token_))
    return true;
  if (!sameToken(request.get_param_value("token"), token_))
    return false;
  // The page's own requests carry the cookie; the browser sends it to no
  // other site, and no script can read it.
  response.set_header("Set-Cookie", std::string(TOKEN_COOKIE) + "=" + token_ + "; HttpOnly; SameSite=Strict; Path=/");
  return true;
}

bool TunerApi::allowed(const Request& request, Response& response) const
{
  if (!token_.empty() && !carriesToken(request, response))
  {
    fail(response, 401,
         "this tuner listens beyond loopback: open the address it printed at start, with its token");
    return false;
  }
  const std::string host = request.get_header_value("Host");
  if (loopbackOnly_ && !host.empty() && !isLoopbackHost(host))
  {
    fail(response, 403, "this tuner answers only to loopback names, not to " + hostOf(host));
    return false;
  }
  const std::string origin = request.get_header_value("Origin");
  // Every method that may change something: a DELETE removes a spot.
  const bool changes = request.method != "GET" && request.method != "HEAD" && request.method != "OPTIONS";
  if (changes && request.has_header("Origin") &&
      (origin != "http://" + host || (loopbackOnly_ && !isLoopbackOrigin(origin))))
  {
    fail(response, 403, "a page of another site (" + origin + ") may not change the tuner's settings");
    return false;
  }
  return true;
}

// Each open stream calls watch() once here and unwatch() once when cpp-httplib releases the
// content provider, whether the page left or a write failed. The two must stay paired.
void TunerApi::stream(const std::string& name, Response& response)
{
  ImageStream* source = streams_.at(name).get();
  source->watch();
  response.set_header("Cache-Control", "no-store");
  std::uint64_t shown = 0;
  // cpp-httplib calls the provider again and again until it returns false. The lambda is mutable
  // so that `shown` carries the last sent frame's number from one call to the next.
  response.set_content_provider(
      std::string("multipart/x-mixed-replace; boundary=") + BOUNDARY,
      [source, shown](std::size_t, httplib::DataSink& sink) mutable {
        const ImageStream::Frame frame = source->next(shown, STREAM_WAIT);
        if (!frame.jpeg)
          return sink.is_writable();  // no frame yet: the finder may be away
        shown = frame.number;
        // Each part states its JPEG's length, so the browser knows where the image ends without
        // searching its bytes for the boundary.
        const std::string head = std::string("--") + BOUNDARY + "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                 std::to_string(frame.jpeg->size()) + "\r\n\r\n";
        // The first write that fails skips the rest and returns false, which ends the stream.
        return sink.write(head.data(), head.size()) &&
               sink.write(reinterpret_cast<const char*>(frame.jpeg->data()), frame.jpeg->size()) &&
               sink.write("\r\n", 2);
      },
      [source](bool) { source->unwatch(); });
}

bool TunerApi::inForce(NodeSettings& settings, Response& response)
{
  if (finder_.inForce(settings))
    return true;
  fail(response, 503, "waiting for the finder's live tuning at " + finder_.name());
  return false;
}

void TunerApi::getSettings(Response& response)
{
  NodeSettings settings;
  if (inForce(settings, response))
    reply(response, 200, tunableJson(settings));
}

void TunerApi::answerChange(FinderLink::Change change, const NodeSettings& settings, Response& response)
{
  if (change == FinderLink::Change::Unreachable)
    fail(response, 503, "the finder " + finder_.name() + " does not answer");
  else if (change == FinderLink::Change::TimedOut)
    // The call given up on goes on (TimedCalls): a finder that wakes still makes the change.
    fail(response, 503, "the finder " + finder_.name() +
                            " did not answer within a second; the change may still be made when it does");
  else if (change == FinderLink::Change::Busy)
    fail(response, 503, finder_.busyWhy());
  else if (change == FinderLink::Change::Refused)
    reply(response, 400, {{"error", "the finder refused the change and kept its values"},
                          {"settings", tunableJson(settings)}});
  else
    reply(response, 200, tunableJson(settings));
}

// The changes are laid over the values now in force, so the ordering rules are checked on the
// complete set and not only on the keys in the body.
void TunerApi::postSettings(const Request& request, Response& response)
{
  nlohmann::json body;
  NodeSettings settings;
  // The body is parsed first, so malformed JSON gets its 400 without the finder being asked. Each
  // step that fails has filled the response.
  if (!parseJson(request, body, response) || !inForce(settings, response))
    return;
  std::string why;
  if (!applyTunableJson(body, settings, why))
  {
    fail(response, 400, why);
    return;
  }
  // Only the settings the page named: one changed elsewhere meanwhile stays.
  std::vector<std::string> names;
  // applyTunableJson has accepted every key by now, so these are names of tunable values:
  // {"green_hue_min": 51} sends the one name.
  for (const auto& item : body.items())
    names.push_back(item.key());
  NodeSettings result;
  answerChange(finder_.change(settings, result, names), result, response);
}

// False means a 503 is already in the response, either because no frame came in time or because
// the frame could not be converted. `bgr` is to be used only after true.
bool TunerApi::cameraFrame(cv_bridge::CvImageConstPtr& bgr, Response& response)
{
  const sensor_msgs::ImageConstPtr message = finder_.nextCameraFrame(CAMERA_WAIT);
  if (!message)
  {
    fail(response, 503, "no camera frame came within a second");
    return false;
  }
  try
  {
    // Checked as the finder checks its frames: sizes that disagree with the
    // pixel data are refused, not read past.
    bgr = toBgrView(message);
  }
  catch (const cv_bridge::Exception& e)
  {
    fail(response, 503, std::string("the camera frame cannot be read as bgr8: ") + e.what());
    return false;
  }
  return true;
}

void TunerApi::getPixel(const Request& request, Response& response)
{
  cv::Point at;
  cv_bridge::CvImageConstPtr bgr;
  if (!queryInt(request, "column", at.x, response) || !queryInt(request, "row", at.y, response) ||
      !cameraFrame(bgr, response) || !inside(bgr->image, at, response))
    return;
  const PixelHsv hsv = pixelHsv(bgr->image, at);
  reply(response, 200, {{"hue", hsv.hue}, {"saturation", hsv.saturation}, {"value", hsv.value},
                        {"colours", classesHolding(hsv.hue, hsv.saturation, hsv.value)}});
}

void TunerApi::postPick(const Request& request, Response& response)
{
  nlohmann::json body;
  if (!parseJson(request, body, response))
    return;
  // A colour class's ranges, or the built-in markers' thresholds.
  if (body.contains("colour"))
  {
    postClassPick(body, response);
    return;
  }
  if (!onlyKeys(body, {"marker", "column", "row"}, "a pick is {\"marker\", \"column\", \"row\"}", response))
    return;
  const nlohmann::json marker = body.value("marker", nlohmann::json());
  if (marker != "green" && marker != "red")
  {
    fail(response, 400, "marker must be \"green\" or \"red\"");
    return;
  }
  cv::Point at;
  std::string why;
  if (!clickFromJson(body, at.x, at.y, why))
  {
    fail(response, 400, why);
    return;
  }
  NodeSettings settings;
  cv_bridge::CvImageConstPtr bgr;
  if (!inForce(settings, response) || !cameraFrame(bgr, response) || !inside(bgr->image, at, response))
    return;
  const PickResult pick =
      pickMarker(bgr->image, at, marker == "green" ? PickedMarker::Green : PickedMarker::Red, settings.detection);
  if (!pick.picked)
  {
    fail(response, 400, pick.why);
    return;
  }
  settings.detection = pick.settings;
  NodeSettings result;
  answerChange(finder_.change(settings, result), result, response);
}

void TunerApi::getReport(Response& response)
{
  tandrik::MarkerPair report;
  if (!finder_.newestReport(report))
  {
    fail(response, 503, "no report from the finder yet");
    return;
  }
  reply(response, 200, reportJson(report, ros::Time::now()));
}

// Answers 200 even when the finder is away; `present` tells the page so.
void TunerApi::getStatus(Response& response)
{
  reply(response, 200,
        {{"finder", finder_.name()},
         {"present", finder_.present()},
         {"reports_per_second", finder_.reportsPerSecond()}});
}

// Writes the values in force now, not those the finder started with, and lays the floor taken
// through postUse over them.
void TunerApi::postSave(Response& response)
{
  NodeSettings settings;
  if (!inForce(settings, response))
    return;
  {
    // The floor measured here and in use: the finder's start-up parameters
    // do not know it.
    const std::lock_guard<std::mutex> lock(spotsMutex_);
    // The lock covers only this copying and is released before the file is written, so requests
    // about spots do not wait for the disk.
    if (floorUsed_)
    {
      settings.floor.hasHomography = true;
      settings.floor.homography = usedHomography_;
      // An empty name means that none was given with the homography, so the frame from the
      // settings is kept.
      if (!usedFrame_.empty())
        settings.floor.frame = usedFrame_;
    }
  }
  std::string why;
  if (!writeWhole(saveTo_, settingsYaml(settings, layout_), why))
  {
    fail(response, 500, why);
    return;
  }
  reply(response, 200, {{"saved", saveTo_}});
}

}  // namespace tandrik
