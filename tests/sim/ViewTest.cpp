// The view's data as the writer packs it, read back the way the page reads
// it: angles as int16 hundredths with a mark for "not commanded yet", the
// optional body pose, and texts that cannot close the page's script.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/LittleEndian.h"
#include "sim/outputs/View.h"
#include "sim/scenario/Recorder.h"

namespace {

// The base64 text of a JSON field of the form "name":"...".
std::string Field(const std::string& json, const std::string& name) {
  // The key ends with the value's opening quote, so the value runs from just after it to the next
  // double quote; a missing field gives an empty string, which decodes to no values.
  const std::string key = "\"" + name + "\":\"";
  const size_t begin = json.find(key);
  if (begin == std::string::npos) return {};
  const size_t from = begin + key.size();
  return json.substr(from, json.find('"', from) - from);
}

// Each base64 character adds 6 bits to `bits`, and a byte comes out once 8 or more bits are
// pending. For example, "AQ==" gives 0 then 16, which is 12 pending bits; the byte is bits >> 4 =
// 1. Old high bits shift out of the uint32 after they have been emitted, and '=' padding ends the
// input.
std::vector<uint8_t> Unbase64(const std::string& text) {
  const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> out;
  uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<uint32_t>(digits.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<uint8_t>(bits >> count));
    }
  }
  return out;
}

// The bytes are read as back-to-back T values at offsets i * sizeof(T). Any trailing bytes too few
// for a whole T are dropped by the division, so no read goes past the end.
template <le::Field T>
std::vector<T> Values(const std::string& base64) {
  const std::vector<uint8_t> bytes = Unbase64(base64);
  const le::Reader r(bytes);
  std::vector<T> out(bytes.size() / sizeof(T));
  for (size_t i = 0; i < out.size(); ++i) out[i] = r.ReadUnchecked<T>(i * sizeof(T));
  return out;
}

// The channel order here is the order of the "joints" array and of each frame's values.
std::vector<sim::Channel> TwoJoints() { return {{"head-tilt", "", 1, 0}, {"leg1-j1", "", 11, 1}}; }

TEST(ViewData, AnglesAreHundredthsFrameAfterFrameWithNotCommandedMarked) {
  sim::ViewWriter view;
  view.Begin(TwoJoints());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    double commanded[2];
    double measured[2];
  };
  // Angles are stored as rounded hundredths. 12.345 becomes 1235, 0.004 becomes 0, and 400 and
  // -400 clamp to 32767 and -32767. A NaN commanded angle becomes INT16_MIN, which clamping never
  // produces.
  const Row rows[] = {
      {{nan, 12.345}, {-3.0, 12.0}},        // before the first frame sent
      {{-12.345, 400.0}, {0.004, -400.0}},  // rounding; beyond the 16-bit range
      {{327.67, -327.67}, {0.0, 0.0}},      // the largest angles kept
  };
  // Rows go in frame by frame, so each frame's two joints sit side by side in the arrays.
  for (uint64_t f = 0; f < 3; ++f) view.Row(f, rows[f].commanded, rows[f].measured);
  EXPECT_EQ(view.Frames(), 3u);

  const std::string json = view.RunJson(sim::ViewText{"t", "s", DesignId::kSecond});
  // The values are frame-major: frame 0's head-tilt and leg1-j1 come first, then frame 1's.
  EXPECT_EQ(Values<int16_t>(Field(json, "commanded")),
            (std::vector<int16_t>{INT16_MIN, 1235, -1235, 32767, 32767, -32767}));
  EXPECT_EQ(Values<int16_t>(Field(json, "measured")), (std::vector<int16_t>{-300, 1200, 0, -32767, 0, 0}));
  EXPECT_NE(json.find("\"frames\":3,"), std::string::npos);
  EXPECT_NE(json.find("\"joints\":[\"head-tilt\",\"leg1-j1\"]"), std::string::npos);
  // No BodyPoseAt call was made, so the body pose is written as null.
  EXPECT_NE(json.find("\"body\":null"), std::string::npos);
}

TEST(ViewData, HomePostureComesFromTheDesign) {
  for (const DesignId second : {DesignId::kFirst, DesignId::kSecond}) {
    // head-tilt stands at -43 degrees at home only on the second design; its
    // ear1 shares head-tilt's key but has no home angle.
    std::vector<sim::Channel> channels;
    for (const sim::Channel& c : sim::ChannelsOf(second)) {
      if (c.name == "head-tilt" || c.name == "ear1" || c.name == "leg1-j1") channels.push_back(c);
    }
    sim::ViewWriter view;
    view.Begin(channels);
    const double zero[3] = {0, 0, 0};
    view.Row(0, zero, zero);
    // The home angles are printed with two decimals, one per kept channel in ChannelsOf's order;
    // the first design's expectation has two entries.
    const std::string home = second == DesignId::kSecond ? "\"home\":[-43.00,0.00,-10.00]" : "\"home\":[0.00,-10.00]";
    EXPECT_NE(view.RunJson(sim::ViewText{"", "", second}).find(home), std::string::npos)
        << (second == DesignId::kSecond ? "second" : "first") << " design";
  }
}

TEST(ViewData, BodyPoseIsKeptFromItsFrameOn) {
  sim::ViewWriter view;
  view.Begin(TwoJoints());
  const double zero[2] = {0, 0};
  for (uint64_t f = 0; f < 5; ++f) view.Row(f, zero, zero);
  // BodyPoseDeg's first three values come out as int32 ten-thousandths and its last three as int16
  // hundredths. For example, 0.17246 becomes 1725, 0.573 becomes 57 and -180 becomes -18000.
  view.BodyPoseAt(1, sim::BodyPoseDeg{0.1, -0.02, 0.17246, 0.573, 0, -180});
  view.BodyPoseAt(3, sim::BodyPoseDeg{1.5, 0, 0.05, 0, 90, 0});

  const std::string json = view.RunJson(sim::ViewText{});
  const std::vector<int32_t> p1 = {1000, -200, 1725};
  const std::vector<int32_t> p3 = {15000, 0, 500};
  std::vector<int32_t> position;
  // Frame 0 comes before any pose yet takes the frame-1 pose, and frame 2 keeps it until frame 3
  // brings the next.
  for (const auto* p : {&p1, &p1, &p1, &p3, &p3}) position.insert(position.end(), p->begin(), p->end());
  EXPECT_EQ(Values<int32_t>(Field(json, "position")), position);
  const std::vector<int16_t> a1 = {57, 0, -18000};
  const std::vector<int16_t> a3 = {0, 9000, 0};
  std::vector<int16_t> angles;
  for (const auto* a : {&a1, &a1, &a1, &a3, &a3}) angles.insert(angles.end(), a->begin(), a->end());
  EXPECT_EQ(Values<int16_t>(Field(json, "angles")), angles);
}

// A run longer than a page holds keeps its first kMaxFrames frames, and
// nothing of what comes after: not the rows, poses, footing or events.
TEST(ViewData, ARunLongerThanAPageKeepsItsBeginning) {
  constexpr uint64_t kMax = sim::ViewWriter::kMaxFrames;
  sim::ViewWriter view;
  view.Begin(TwoJoints());
  const double angles[2] = {1, 2};
  for (uint64_t f = 0; f < kMax; ++f) view.Row(f, angles, angles);
  // Exactly kMax frames still fit, so nothing has been cut yet.
  EXPECT_FALSE(view.Cut());
  view.Event(kMax - 1, "last");
  sim::Balance footing;
  footing.marginMm = 5;
  // Frames just past the limit and one far beyond it (2^40) must all be dropped, for every kind of
  // input.
  for (const uint64_t f : {kMax, kMax + 1, uint64_t{1} << 40}) {
    view.Row(f, angles, angles);
    view.BodyPoseAt(f, sim::BodyPoseDeg{});
    view.Footing(f, footing, false);
    view.Event(f, "beyond");
  }
  EXPECT_TRUE(view.Cut());
  EXPECT_EQ(view.Frames(), kMax);
  const std::string json = view.RunJson(sim::ViewText{});
  EXPECT_NE(json.find("\"frames\":" + std::to_string(kMax) + ","), std::string::npos);
  EXPECT_EQ(Values<int16_t>(Field(json, "commanded")).size(), 2 * kMax);
  EXPECT_NE(json.find("\"last\""), std::string::npos);
  EXPECT_EQ(json.find("beyond"), std::string::npos);
  // Body and footing were only given past the limit, so both stay null.
  EXPECT_NE(json.find("\"body\":null"), std::string::npos);
  EXPECT_NE(json.find("\"footing\":null"), std::string::npos);
}

TEST(ViewData, NoTextClosesThePagesScript) {
  sim::ViewWriter view;
  view.Begin(TwoJoints());
  const double zero[2] = {0, 0};
  view.Row(0, zero, zero);
  // This event text holds a closing script tag, a quote, a backslash and a tab, which each need
  // their own escape.
  view.Event(0, "play </script><b>x 1: \"quoted\" \\ back\ttab");
  const std::string page = sim::ViewPage(view.RunJson(sim::ViewText{"</SCRIPT> title", "", DesignId::kSecond}));
  // The run's JSON sits in this script element, so the first "</script>" after it must be the
  // element's own end.
  const size_t run = page.find("<script type=\"application/json\" id=\"quelbor-run\">");
  ASSERT_NE(run, std::string::npos);
  const size_t end = page.find("</script>", run);
  const std::string json = page.substr(run, end - run);
  EXPECT_NE(json.find(R"(play \u003c/script>\u003cb>x 1: \"quoted\" \\ back\ttab)"), std::string::npos);
  // The title is escaped the same way, whatever the tag's case.
  EXPECT_NE(json.find(R"(\u003c/SCRIPT> title)"), std::string::npos);
  // The robot model and the script follow the run's JSON.
  EXPECT_EQ(json.find("<robot"), std::string::npos);
  // The robot model inside the JSON also has its '<' escaped.
  EXPECT_NE(json.find("\\u003crobot"), std::string::npos);
  EXPECT_NE(page.find("quelborView", end), std::string::npos);
}

}  // namespace
