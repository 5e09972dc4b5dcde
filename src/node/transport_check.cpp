// Whether an image transport can be loaded: its subscriber plugin created
// through pluginlib, as image_transport::ImageTransport::subscribe does.
#include "node/transport_check.h"

#include <algorithm>

#include <image_transport/exception.h>
#include <image_transport/subscriber_plugin.h>
#include <pluginlib/class_loader.hpp>

#include "settings/parameters.h"

namespace tandrik {

void checkTransport(const std::string& transport)
{
  if (transport == "raw")
    return;
  pluginlib::ClassLoader<image_transport::SubscriberPlugin> plugins("image_transport",
                                                                    "image_transport::SubscriberPlugin");
  try
  {
    // The created plugin is dropped at once: only whether creating it throws matters. The loader
    // is declared outside the try block and so outlives the instance it made.
    plugins.createInstance(image_transport::SubscriberPlugin::getLookupName(transport));
  }
  catch (const pluginlib::PluginlibException& e)
  {
    // This exception is built only for its text and is not thrown. Its line breaks become spaces,
    // so that the refusal of the parameter stays on one line.
    std::string why = image_transport::TransportLoadException(transport, e.what()).what();
    std::replace(why.begin(), why.end(), '\n', ' ');
    refuseParameter("image_transport", "\"" + transport + "\"", "an installed transport: " + why);
  }
}

}  // namespace tandrik
