// tandrik_tuner: tunes a running finder from a browser. Serves one page and
// a small JSON interface over HTTP, and reaches the finder through ROS
// alone: its image topics, its reports, its camera and its live tuning.
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include <ros/ros.h>

#include "settings/help_option.h"
#include "settings/parameters.h"
#include "tuner/access_token.h"
#include "tuner/finder_link.h"
#include "tuner/tuner_api.h"
#include "tuner_page.h"

namespace tandrik {

namespace {

// ROS's home folder, where the tuner saves by default.
std::string rosHome()
{
  const char* home = std::getenv("ROS_HOME");
  if (home != nullptr && *home != '\0')
    return home;
  const char* user = std::getenv("HOME");
  return std::string(user != nullptr ? user : ".") + "/.ros";
}

TunerOptions readOptions(const ros::NodeHandle& privateNode)
{
  TunerOptions options;
  readStringParameter(privateNode, "finder", options.finder, "the finder's name, as \"tandrik\"");
  readStringParameter(privateNode, "camera", options.camera, "a topic name");
  readStringParameter(privateNode, "address", options.address, "an address of this machine, as \"127.0.0.1\"");
  readIntParameter(privateNode, "port", options.port, "a port from 1 to 65535");
  readStringParameter(privateNode, "save_to", options.saveTo, "a file name");
  readDoubleParameter(privateNode, "stream_rate", options.streamRate, "a number above 0 (frames a second)");
  readStringParameter(privateNode, "token_file", options.tokenFile, "a file name");
  std::string why;
  if (!ros::names::validate(options.finder, why) || options.finder.empty())
    refuseParameter("finder", "\"" + options.finder + "\"", "the finder's name, as \"tandrik\"");
  if (!options.camera.empty() && !ros::names::validate(options.camera, why))
    refuseParameter("camera", "\"" + options.camera + "\"", "a topic name");
  if (options.port < 1 || options.port > 65535)
    refuseParameter("port", parameterText(options.port), "a port from 1 to 65535");
  if (!(options.streamRate > 0.0) || options.streamRate > 1000.0)
    refuseParameter("stream_rate", parameterText(options.streamRate), "a number above 0 (frames a second)");
  return options;
}

std::string resolvedSavePath(const std::string& saveTo)
{
  if (saveTo.empty())
    return rosHome() + "/tandrik.yaml";
  return saveTo.front() == '/' ? saveTo : rosHome() + "/" + saveTo;
}

// The token requests must carry: none on loopback; else the one kept in
// ~token_file (relative to the ROS home folder), or a new one.
std::string accessToken(const TunerOptions& options)
{
  if (isLoopbackAddress(options.address))
    return "";
  if (options.tokenFile.empty())
    return newAccessToken();
  return accessTokenFromFile(options.tokenFile.front() == '/' ? options.tokenFile
                                                              : rosHome() + "/" + options.tokenFile);
}

// The page's address for the start-up line: a wildcard address names no
// machine, so the machine's name stands for it.
std::string pageHost(const std::string& address)
{
  if (address != "0.0.0.0" && address != "::")
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
  char name[256] = {};
  return gethostname(name, sizeof(name) - 1) == 0 && name[0] != '\0' ? std::string(name) : address;
}

constexpr const char* USAGE =
    "usage: rosrun tandrik tandrik_tuner [_finder:=tandrik] [_address:=127.0.0.1] [_port:=8080]\n"
    "                                    [_camera:=TOPIC] [_save_to:=tandrik.yaml] [_stream_rate:=15]\n"
    "                                    [_token_file:=FILE]\n"
    "\n"
    "Tunes a running finder from a browser: serves its page at http://ADDRESS:PORT/\n"
    "(by default http://127.0.0.1:8080/). Beyond loopback, every request carries a\n"
    "token, printed at start. A port in use ends it with one line and status 1.\n";

// cpp-httplib's default socket options add SO_REUSEPORT to SO_REUSEADDR, and
// with it a second tuner binds the same port and the kernel shares the
// requests between the two. SO_REUSEADDR alone still lets a restarted tuner
// take its port back from connections in TIME_WAIT, and no more.
void bindExclusively(httplib::Server& server)
{
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
}

}  // namespace

}  // namespace tandrik

int main(int argc, char** argv)
{
  using namespace tandrik;
  if (printedUsageIfAsked(argc, argv, USAGE))
    return 0;
  TunerOptions options;
  std::string token;
  httplib::Server server;
  try
  {
    ros::init(argc, argv, "tandrik_tuner");
    options = readOptions(ros::NodeHandle("~"));
    token = accessToken(options);
  }
  catch (const std::exception& e)
  {
    std::cerr << "tandrik_tuner: cannot start: " << e.what() << std::endl;
    return 1;
  }
  bindExclusively(server);
  if (!server.bind_to_port(options.address, options.port))
  {
    std::cerr << "tandrik_tuner: cannot start: cannot listen on " << options.address << " port "
              << options.port << " (in use, or not an address of this machine)" << std::endl;
    return 1;
  }

  const std::string finder = ros::names::resolve(options.finder);
  const std::string camera = options.camera.empty()
                                 ? ros::names::append(ros::names::parentNamespace(finder), "gscam/image_raw")
                                 : ros::names::resolve(options.camera);
  ros::AsyncSpinner spinner(2);
  spinner.start();
  FinderLink link(finder, camera);
  TunerApi api(link, options, resolvedSavePath(options.saveTo), TUNER_SETTINGS_LAYOUT, token);
  api.serveOn(server);
  // Each page holds a thread while it streams; more than a few pages at once
  // would be unusual.
  server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  std::thread http([&server] { server.listen_after_bind(); });
  // The token goes to this process's own output alone: the ROS log would
  // carry it on /rosout to every machine of the graph.
  std::cout << "tandrik_tuner: tuning " << finder << " at http://" << pageHost(options.address) << ":"
            << options.port << "/" << (token.empty() ? "" : "?token=" + token) << std::endl;

  ros::waitForShutdown();
  server.stop();
  http.join();
  return 0;
}
