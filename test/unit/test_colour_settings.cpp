// The colour classes as ~colours gives them: what the reader takes, and the
// one line with which it refuses the rest; and the YAML text that a command
// line's _colours:=[...] leaves for it.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "settings/colour_settings.h"
#include "settings/flow_yaml.h"
#include "settings/settings.h"

namespace tandrik {
namespace {

using Value = XmlRpc::XmlRpcValue;

// Setting the size to 0 turns the fresh value into an array, so that an empty list is still an
// array and not an untyped value. Indexing one past the end then grows it by one entry for each
// assignment.
Value list(std::initializer_list<Value> entries)
{
  Value v;
  v.setSize(0);
  for (const Value& entry : entries)
    v[v.size()] = entry;
  return v;
}

// The first assignment by key turns the untyped value into a struct; with no fields at all it
// would stay untyped.
Value keyed(std::initializer_list<std::pair<std::string, Value>> fields)
{
  Value v;
  for (const auto& field : fields)
    v[field.first] = field.second;
  return v;
}

TEST(FlowYaml, ReadsNestedCollectionsAndTypesPlainScalarsAsYamlDoes)
{
  Value mapping;
  mapping["a"] = list({1, 2});
  mapping["b"]["c"] = std::string("x y");
  // Some near misses in the table: 010 is octal 8, but 08 has a digit octal lacks and stays a
  // string. A float needs a dot and a signed exponent, so 1.0e+3 is 1000 while 1e3 and 1.5e3 are
  // strings. Colons count in sixties: 190:20:30.15 is 190 * 3600 + 20 * 60 + 30.15 = 685230.15,
  // and 1:60 is a string because 60 is no base-60 digit. 2147483648 is one above the largest int
  // and comes back as a double.
  const struct
  {
    std::string text;
    Value expected;
  } cases[] = {
      // As PyYAML reads them, but for a whole number beyond an int, which
      // XML-RPC cannot carry.
      {"[1, -2, +3, 4.5, .5, 1., -0.5, 1.5E-2, true, False, abc, 2147483648]",
       list({1, -2, 3, 4.5, 0.5, 1.0, -0.5, 0.015, true, false, std::string("abc"), 2147483648.0})},
      {"['it''s', \"a\\\"b\", '', a:b, inf, 1.5.2, 1e3, 1.5e3, ., -.5]",
       list({std::string("it's"), std::string("a\"b"), std::string(""), std::string("a:b"), std::string("inf"),
             std::string("1.5.2"), std::string("1e3"), std::string("1.5e3"), std::string("."), std::string("-.5")})},
      {" { a : [1, 2,], b: {c: x y} } ", mapping},
      {"[]", list({})},
      // PyYAML's answers (yaml.safe_load) for YAML 1.1's other forms.
      {"[010, -010, 0x10, -0x1f, 0b11, 0b1_0, 1_0, 1__0, 0_1, 1_, 1:20, -1:20, 1:2:3, 1:0, +5]",
       list({8, -8, 16, -31, 3, 2, 10, 10, 1, 1, 80, -80, 3723, 60, 5})},
      {"[08, 01:02, 1:60, 0o10, 0b, 0x, _1, +, 1.e3, 1_0e+3, yEs, y, Y, n, N]",
       list({std::string("08"), std::string("01:02"), std::string("1:60"), std::string("0o10"), std::string("0b"),
             std::string("0x"), std::string("_1"), std::string("+"), std::string("1.e3"), std::string("1_0e+3"),
             std::string("yEs"), std::string("y"), std::string("Y"), std::string("n"), std::string("N")})},
      {"[1_0.5, 1_.5, .5_1, 1.0e+3, 1.0E+3, 190:20:30.15, 1:20.5, .inf, -.Inf, +.INF]",
       list({10.5, 1.5, 0.51, 1000.0, 1000.0, 685230.15, 80.5, HUGE_VAL, -HUGE_VAL, HUGE_VAL})},
      {"[yes, Yes, YES, no, No, NO, on, On, ON, off, Off, OFF, true, True, TRUE, false, False, FALSE]",
       list({true, true, true, false, false, false, true, true, true, false, false, false, true, true, true, false,
             false, false})},
      {"[-0x80000001, 0x80000000, 0b10000000000000000000000000000000]",
       list({-2147483649.0, 2147483648.0, 2147483648.0})},
      {"{a:b: 1, c: d:e}", keyed({{"a:b", 1}, {"c", std::string("d:e")}})},
      // A double-quoted scalar's escapes, as PyYAML reads them.
      {R"(["a\nb", "t\tx", "q\"\\\/", "\x41\u00e9\U0001F600", "\a\b\v\f\r\e\ \N\_\L\P"])",
       list({std::string("a\nb"), std::string("t\tx"), std::string("q\"\\/"), std::string("A\xc3\xa9\xf0\x9f\x98\x80"),
             std::string("\a\b\v\f\r\x1b \xc2\x85\xc2\xa0\xe2\x80\xa8\xe2\x80\xa9")})},
  };
  for (const auto& c : cases)
  {
    Value read;
    ASSERT_TRUE(parseFlowYaml(c.text, read)) << c.text;
    // The comparison looks at the type before the value, so an int 1 does not pass for 1.0 or
    // true. The table therefore checks how each scalar was typed as well as what it holds.
    EXPECT_TRUE(read == c.expected) << c.text << " read as " << read.toXml();
  }
  // NaN is unequal even to itself, so these spellings cannot sit in the table above; the type is
  // checked first, then the value with isnan.
  for (const char* text : {".nan", ".NaN", ".NAN"})
  {
    Value read;
    ASSERT_TRUE(parseFlowYaml(text, read)) << text;
    ASSERT_EQ(read.getType(), Value::TypeDouble) << text;
    EXPECT_TRUE(std::isnan(static_cast<double>(read))) << text;
  }
}

TEST(FlowYaml, RefusesWhatIsNoFlowCollectionAndLeavesTheValue)
{
  // One level deeper than the reader takes. The last lines of this test read 32 levels, so the two
  // together pin the limit from both sides.
  const std::string deep = std::string(33, '[') + std::string(33, ']');
  for (const std::string& text :
       std::vector<std::string>{"[1, 2", "{a 1}", "[1] x", "{: 1}", "'open", "{a: }", "", deep,
                                // YAML's nulls, which XML-RPC cannot carry; "{name:a}" is a key
                                // "name:a" without a value.
                                "~", "[1, null]", "{a: Null}", "[NULL]", "{name:a}",
                                // Escapes YAML has not.
                                R"(["\q"])", R"(["\x4"])", R"(["\u12G4"])", R"(["a\)"})
  {
    // The value starts as 7 so that a reader which wrote part of its result before finding the
    // mistake would be caught.
    Value read(7);
    EXPECT_FALSE(parseFlowYaml(text, read)) << text;
    EXPECT_TRUE(read == Value(7)) << text;
  }
  Value read;
  EXPECT_TRUE(parseFlowYaml(std::string(32, '[') + std::string(32, ']'), read));
}

// A scalar too long for any number is the string it is, read without
// recursing a character at a time (a run of 200,000 digits ended the
// program on its stack).
TEST(FlowYaml, AScalarLongerThanAnyNumberIsAString)
{
  const std::string digits(200000, '7');
  Value read;
  ASSERT_TRUE(parseFlowYaml("[" + digits + "]", read));
  // This must stop the test on failure, since indexing a value that is no array throws.
  ASSERT_EQ(read.getType(), Value::TypeArray);
  EXPECT_TRUE(read[0] == Value(digits));
}

// ~colours as a YAML file gives it (read by the flow reader, for brevity).
Value yaml(const std::string& text)
{
  // A failed ASSERT returns without a value, which a function returning one cannot do, so EXPECT
  // is used: a mistyped text is reported here and the caller goes on with whatever value was left.
  Value value;
  EXPECT_TRUE(parseFlowYaml(text, value)) << text;
  return value;
}

// Names run from c0 to c16 and every hue range is the full 0..179, so the number of classes, one
// above the limit of 16, is the only thing wrong with the list.
std::string seventeenClasses()
{
  std::string text = "[";
  for (int i = 0; i < 17; ++i)
    text += (i > 0 ? ", {name: c" : "{name: c") + std::to_string(i) + ", hue: [0, 179]}";
  return text + "]";
}

TEST(ColourSettings, EachBadListIsRefusedOnOneLineNamingTheClassAndTheFieldAndLeavesTheClasses)
{
  // These endings are shared by many rows, so a change to the reader's wording has to be made here
  // once and not row by row.
  const std::string list_allowed =
      ": allowed a list of {name: NAME, hue: [MIN, MAX], saturation: [MIN, MAX], value: [MIN, MAX]}";
  const std::string range_allowed = ": allowed [MIN, MAX], two whole numbers";
  const std::string name_allowed = ": allowed a letter, then letters, digits or _";
  // A class is called by its name where it has a usable one, and otherwise by its place counted
  // from 1, so the second entry without a name is #2. Fields print in key order, which puts hue
  // before name in the first row. Hue [180, 8] is refused for its range alone, since hue may have
  // MIN above MAX; saturation [200, 100] may not. The literal "hu\x01" "e" is in two pieces
  // because the hex escape would otherwise take the e as another digit.
  const struct
  {
    std::string yaml;
    std::string line;
  } cases[] = {
      {"{name: g, hue: [1, 2]}", "parameter ~colours is {hue: [1, 2], name: \"g\"}" + list_allowed},
      {"5", "parameter ~colours is 5" + list_allowed},
      {"[{name: g, hue: [180, 8]}]", "parameter ~colours: colour g: hue [180, 8] lies outside 0..179"},
      {"[{name: g, hue: [-1, 8]}]", "parameter ~colours: colour g: hue [-1, 8] lies outside 0..179"},
      {"[{name: g, hue: [40]}]", "parameter ~colours: colour g: hue is [40]" + range_allowed},
      {"[{name: g, hue: [40, 80, 90]}]", "parameter ~colours: colour g: hue is [40, 80, 90]" + range_allowed},
      {"[{name: g, hue: [40, 80.5]}]", "parameter ~colours: colour g: hue is [40, 80.5]" + range_allowed},
      {"[{name: g, hue: ['40', 80]}]", "parameter ~colours: colour g: hue is [\"40\", 80]" + range_allowed},
      {"[{name: g, hue: 40}]", "parameter ~colours: colour g: hue is 40" + range_allowed},
      {"[{name: g, hue: [1.0e+300, 8]}]", "parameter ~colours: colour g: hue is [1e+300, 8]" + range_allowed},
      {"[{name: g, hue: [1, 2], saturation: [200, 100]}]",
       "parameter ~colours: colour g: saturation MIN 200 is above MAX 100"},
      {"[{name: g, hue: [1, 2], value: [0, 256]}]", "parameter ~colours: colour g: value [0, 256] lies outside 0..255"},
      {"[{name: g, hue: [1, 2], value: [true, 9]}]", "parameter ~colours: colour g: value is [true, 9]" + range_allowed},
      {"[{name: g, hue: [1, 2]}, {name: g, hue: [3, 4]}]", "parameter ~colours: colour g: name given twice"},
      {"[{name: g, hue: [1, 2]}, {hue: [3, 4]}]", "parameter ~colours: colour #2: no name"},
      {"[{name: '', hue: [1, 2]}]", "parameter ~colours: colour #1: no name"},
      {"[{name: 2g, hue: [1, 2]}]",
       "parameter ~colours: colour 2g: name must be a letter, then letters, digits or _"},
      {"[{name: 5, hue: [1, 2]}]", "parameter ~colours: colour #1: name is 5" + name_allowed},
      {"[{name: g, hues: [1, 2]}]",
       "parameter ~colours: colour g: unknown field \"hues\": allowed name, hue, saturation, value"},
      {"[{name: g}]", "parameter ~colours: colour g: no hue" + range_allowed},
      {"[[40, 80]]",
       "parameter ~colours: colour #1 is [40, 80]: allowed {name: NAME, hue: [MIN, MAX], saturation: [MIN, MAX], "
       "value: [MIN, MAX]}"},
      {seventeenClasses(), "parameter ~colours: 17 colour classes, at most 16"},
      // Text that would break the line is quoted and escaped, a long name cut.
      {"[{name: \"a\nb\", hue: [1, 2]}]",
       "parameter ~colours: colour \"a\\nb\": name must be a letter, then letters, digits or _"},
      {"[{name: g, \"hu\x01" "e\": [1, 2]}]",
       "parameter ~colours: colour g: unknown field \"hu\\x01e\": allowed name, hue, saturation, value"},
      {"[{name: \"a\\u2028b\\N\", hue: [1, 2]}]",
       "parameter ~colours: colour \"a\\u2028b\\u0085\": name must be a letter, then letters, digits or _"},
      {"[{name: g, \"h\\u202Aue\\u2067\": [1, 2]}]",
       "parameter ~colours: colour g: unknown field \"h\\u202aue\\u2067\": allowed name, hue, saturation, value"},
      {"[{name: g, hue: [\"4\t0\\\"\", 80]}]", "parameter ~colours: colour g: hue is [\"4\\t0\\\"\", 80]" + range_allowed},
      {"[{name: " + std::string(33, 'a') + ", hue: [1, 2]}]",
       "parameter ~colours: colour \"" + std::string(32, 'a') + "...\": name longer than 32 characters"},
  };
  for (const auto& c : cases)
  {
    // One class is already there before each bad list, so a reader that cleared the vector or
    // added the good entries ahead of the bad one would fail the two checks below.
    std::vector<HsvClass> classes(1);
    classes[0].name = "kept";
    EXPECT_EQ(coloursFromParameter(yaml(c.yaml), classes), c.line) << c.yaml;
    ASSERT_EQ(classes.size(), 1u) << c.yaml;
    EXPECT_EQ(classes[0].name, "kept") << c.yaml;
  }
  // The longest name is taken.
  std::vector<HsvClass> classes;
  // 32 letters are accepted here and 33 are refused in the last row above, which fixes the limit
  // exactly.
  EXPECT_EQ(coloursFromParameter(yaml("[{name: " + std::string(32, 'a') + ", hue: [1, 2]}]"), classes), "");
  EXPECT_EQ(classes.size(), 1u);
}

// The six numbers are all ints, so a swapped pair would compile; they go MIN then MAX for hue,
// saturation and value. The checks carry on after a failure, so one run shows every field that
// differs.
void expectClass(const HsvClass& c, const std::string& name, int hueMin, int hueMax, int saturationMin,
                 int saturationMax, int valueMin, int valueMax)
{
  EXPECT_EQ(c.name, name);
  EXPECT_EQ(c.hueMin, hueMin) << name;
  EXPECT_EQ(c.hueMax, hueMax) << name;
  EXPECT_EQ(c.saturationMin, saturationMin) << name;
  EXPECT_EQ(c.saturationMax, saturationMax) << name;
  EXPECT_EQ(c.valueMin, valueMin) << name;
  EXPECT_EQ(c.valueMax, valueMax) << name;
}

TEST(ColourSettings, TakesAListAndItsCommandLineTextAndWritesItBackWhole)
{
  // The first class leaves out saturation and value, which must come back as the full 0..255, and
  // writes its hue MIN as 40.0, a double that counts as a whole number where 80.5 does not. The
  // second has its hue MIN above its MAX, and both ends must be kept as given, not swapped.
  const std::string text =
      "[{name: green, hue: [40.0, 80]}, {name: red, hue: [172, 8], saturation: [120, 255], value: [60, 254]}]";
  // As a YAML file sets it, and as a command line leaves it: a string.
  for (const Value& given : {yaml(text), Value(text)})
  {
    std::vector<HsvClass> classes;
    ASSERT_EQ(coloursFromParameter(given, classes), "");
    ASSERT_EQ(classes.size(), 2u);
    expectClass(classes[0], "green", 40, 80, 0, 255, 0, 255);
    expectClass(classes[1], "red", 172, 8, 120, 255, 60, 254);
    // Written back, every range written out, it reads as the same classes.
    const Value written = coloursParameter(classes);
    // As the comparison is strict about types, this also shows that the 40.0 given above is
    // written back as the int 40.
    EXPECT_TRUE(written == yaml("[{name: green, hue: [40, 80], saturation: [0, 255], value: [0, 255]},"
                                " {name: red, hue: [172, 8], saturation: [120, 255], value: [60, 254]}]"))
        << written.toXml();
  }
  // Two classes are there beforehand, so this shows that an empty list is accepted and replaces
  // them, unlike a refused one, which leaves them.
  std::vector<HsvClass> classes(2);
  EXPECT_EQ(coloursFromParameter(yaml("[]"), classes), "");
  EXPECT_TRUE(classes.empty());
  // A string that cannot be parsed is quoted back in the message as the value given, followed by
  // the general form allowed.
  EXPECT_EQ(coloursFromParameter(Value(std::string("[{name: g")), classes),
            "parameter ~colours is \"[{name: g\": allowed a list of {name: NAME, hue: [MIN, MAX], "
            "saturation: [MIN, MAX], value: [MIN, MAX]}");
}

// Classes set by other means than the parameter (the tuner's, a test's)
// are held to the same rules as every other setting.
TEST(ColourSettings, TheSettingsCheckNamesABadClass)
{
  NodeSettings settings;
  // The new class keeps its defaults for hue and saturation, and the other settings keep theirs.
  // The check must find no fault in them, or its answer would name something other than the value
  // range, where MIN is one above MAX.
  settings.colours.resize(1);
  settings.colours[0].name = "dim";
  settings.colours[0].valueMin = 9;
  settings.colours[0].valueMax = 8;
  EXPECT_EQ(settingsProblem(settings), "parameter ~colours: colour dim: value MIN 9 is above MAX 8");
}

}  // namespace
}  // namespace tandrik
