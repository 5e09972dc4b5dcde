// Colour classes as the tuner's JSON, {"name", "hue": [MIN, MAX],
// "saturation": [MIN, MAX], "value": [MIN, MAX]}, read with every key and
// number checked; and as the detection core's classes, for a pick and Save;
// and a pick's click.
#ifndef TANDRIK_TUNER_COLOUR_JSON_H
#define TANDRIK_TUNER_COLOUR_JSON_H

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "detection/colour_classes.h"
#include "tuner/class_ranges.h"

namespace tandrik {

// A JSON whole number that fits an int32: an integer, or a double without
// a fraction (as the finder takes YAML's 40.0).
bool wholeNumber(const nlohmann::json& number, std::int32_t& value);

// A pick's "column" and "row" in `body`. False, with `why`, for anything
// but whole numbers; a whole number no int holds is echoed as given, as
// outside the camera frame.
bool clickFromJson(const nlohmann::json& body, int& column, int& row, std::string& why);

// The classes as a JSON list; a saturation or value left empty as the
// [0, 255] it stands for.
nlohmann::json classesJson(const std::vector<ClassRanges>& classes);

// `list`, a JSON list of classes, into `classes`. False, with `why` naming
// the class and the key, for anything but a list of objects with a string
// "name" and ranges of whole numbers (saturation and value may be left
// out). Whether the ranges are ones the detection can use is the finder's
// to say: it gives its own line.
bool classesFromJson(const nlohmann::json& list, std::vector<ClassRanges>& classes, std::string& why);

// `ranges` as the detection core's class; false when a range is not two
// numbers (a class the finder would refuse).
bool detectionClass(const ClassRanges& ranges, HsvClass& colour);
ClassRanges rangesOf(const HsvClass& colour);

}  // namespace tandrik

#endif  // TANDRIK_TUNER_COLOUR_JSON_H
