// The tuner's JSON answers and the reading of a request's JSON and query
// (see http_replies.h).
#include "tuner/http_replies.h"

#include <algorithm>
#include <exception>

namespace tandrik {

namespace {

// Writes JSON replies and checks what a request sent. A check that returns false has already
// written its 400 through fail and reply, so the caller only has to stop. parseJson comes before
// onlyKeys, which walks the body as an object.
const char JSON_TYPE[] = "application/json";

}  // namespace

void reply(httplib::Response& response, int status, const nlohmann::json& body)
{
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  response.set_content(body.dump(), JSON_TYPE);
}

void fail(httplib::Response& response, int status, const std::string& why)
{
  reply(response, status, {{"error", why}});
}

bool parseJson(const httplib::Request& request, nlohmann::json& body, httplib::Response& response)
{
  // nlohmann::json::parse without exceptions: a body that is not JSON comes
  // back discarded.
  body = nlohmann::json::parse(request.body, nullptr, false);
  if (body.is_discarded())
  {
    fail(response, 400, "the request body is not JSON");
    return false;
  }
  if (!body.is_object())
  {
    fail(response, 400, "expected a JSON object");
    return false;
  }
  return true;
}

bool onlyKeys(const nlohmann::json& body, std::initializer_list<const char*> keys, const std::string& shape,
              httplib::Response& response)
{
  // A missing key passes here: the caller must look for those it needs.
  for (const auto& item : body.items())
    if (std::none_of(keys.begin(), keys.end(), [&](const char* key) { return item.key() == key; }))
    {
      fail(response, 400, "unknown key \"" + item.key() + "\": " + shape);
      return false;
    }
  return true;
}

bool queryInt(const httplib::Request& request, const std::string& name, int& value, httplib::Response& response)
{
  const std::string text = request.get_param_value(name.c_str());
  std::size_t used = 0;
  try
  {
    value = std::stoi(text, &used);
  }
  catch (const std::exception&)
  {
    used = 0;
  }
  // stoi stops at the first character it cannot use: "12px" uses 2 of 4 and is refused. A number
  // too large for an int throws, leaving used at 0. Empty text needs its own test, since used and
  // size are then both 0.
  if (text.empty() || used != text.size())
  {
    fail(response, 400, name + " must be a whole number, as in /pixel?column=320&row=240");
    return false;
  }
  return true;
}

}  // namespace tandrik
