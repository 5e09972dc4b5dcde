// The JSON answers every route of the tuner gives, and the reading of a
// request's JSON body and query that each route shares: one shape of
// error for every refusal.
#ifndef TANDRIK_TUNER_HTTP_REPLIES_H
#define TANDRIK_TUNER_HTTP_REPLIES_H

#include <initializer_list>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace tandrik {

// `body` as the answer, with `status`, never cached.
void reply(httplib::Response& response, int status, const nlohmann::json& body);
// {"error": why} as the answer, with `status`.
void fail(httplib::Response& response, int status, const std::string& why);
// The request's body as a JSON object into `body`, or a 400 in `response`.
bool parseJson(const httplib::Request& request, nlohmann::json& body, httplib::Response& response);
// The body's keys are all among `keys`; else a 400 naming the one that is
// not, with `shape` saying what the body should be.
bool onlyKeys(const nlohmann::json& body, std::initializer_list<const char*> keys, const std::string& shape,
              httplib::Response& response);
// A whole number in the query parameter `name`, or a 400 in `response`.
bool queryInt(const httplib::Request& request, const std::string& name, int& value, httplib::Response& response);

}  // namespace tandrik

#endif  // TANDRIK_TUNER_HTTP_REPLIES_H
