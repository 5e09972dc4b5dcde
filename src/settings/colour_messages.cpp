// The colour classes' messages and ~colours's value (see colour_messages.h).
#include "settings/colour_messages.h"

#include <cstdint>
#include <string>
#include <utility>

namespace tandrik {

namespace {

using Value = XmlRpc::XmlRpcValue;

// Keeps whatever length came, so a message's [40] becomes a list of one, which readRange refuses
// by its size.
Value rangeValue(const std::vector<int32_t>& range)
{
  Value list;
  list.setSize(static_cast<int>(range.size()));
  for (std::size_t i = 0; i < range.size(); ++i)
    list[static_cast<int>(i)] = static_cast<int>(range[i]);
  return list;
}

// Needs two ints, as coloursParameter writes them; a double in either place would fail the cast.
std::vector<int32_t> rangeMessage(const Value& range)
{
  return {static_cast<const int&>(range[0]), static_cast<const int&>(range[1])};
}

}  // namespace

Value coloursValue(const std::vector<tandrik::ColourClass>& messages)
{
  Value list;
  // Makes the value an array even for no messages; left untyped, an empty request would be refused
  // by changeColours.
  list.setSize(static_cast<int>(messages.size()));
  for (std::size_t i = 0; i < messages.size(); ++i)
  {
    const tandrik::ColourClass& m = messages[i];
    Value& entry = list[static_cast<int>(i)];
    entry["name"] = m.name;
    // An empty hue is dropped as well, and classFromValue then answers "no hue"; a dropped
    // saturation or value leaves what the HsvClass started with.
    for (const auto& [field, range] : {std::pair("hue", &m.hue), std::pair("saturation", &m.saturation),
                                       std::pair("value", &m.value)})
      if (!range->empty())
        entry[field] = rangeValue(*range);
  }
  return list;
}

std::vector<tandrik::ColourClass> colourMessages(const Value& colours)
{
  // An empty list gives no messages.
  std::vector<tandrik::ColourClass> messages(static_cast<std::size_t>(colours.size()));
  for (std::size_t i = 0; i < messages.size(); ++i)
  {
    const Value& entry = colours[static_cast<int>(i)];
    tandrik::ColourClass& m = messages[i];
    m.name = static_cast<const std::string&>(entry["name"]);
    m.hue = rangeMessage(entry["hue"]);
    m.saturation = rangeMessage(entry["saturation"]);
    m.value = rangeMessage(entry["value"]);
  }
  return messages;
}

}  // namespace tandrik
