// The plot drawn in-process from synthetic rows: an hour of frames must stay a
// small, well-formed picture that still shows every extreme.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "XmlTree.h"
#include "sim/outputs/Plot.h"
#include "sim/scenario/Recorder.h"

namespace {

struct Line {
  std::string kind;  // "joint" (commanded) or "measured"
  std::string joint;
  std::string panel;
  double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
  size_t points = 0;
};

std::string Render(const sim::Plot& plot, const std::vector<uint64_t>& go, const std::vector<sim::MotionSpan>& motions,
                   uint64_t lastFrame) {
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  EXPECT_TRUE(plot.Write(f, sim::PlotText{"title & <more>", "sub", ""}, go, motions, lastFrame));
  std::string out(static_cast<size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
  std::fclose(f);
  return out;
}

std::vector<Line> Lines(const xmltree::Document& doc) {
  std::vector<Line> lines;
  const auto& els = doc.elements();
  for (size_t i = 0; i < els.size(); ++i) {
    if (els[i].name != "polyline") continue;
    Line l;
    l.kind = els[i].Attr("class");
    l.joint = els[i].Attr("data-joint");
    for (int p = els[i].parent; p >= 0; p = els[static_cast<size_t>(p)].parent) {
      if (els[static_cast<size_t>(p)].Attr("class") == "panel") l.panel = els[static_cast<size_t>(p)].Attr("id");
    }
    std::istringstream pts(els[i].Attr("points"));
    double x = 0, y = 0;
    char comma = 0;
    while (pts >> x >> comma >> y) {
      ++l.points;
      l.minX = std::min(l.minX, x);
      l.maxX = std::max(l.maxX, x);
      l.minY = std::min(l.minY, y);
      l.maxY = std::max(l.maxY, y);
    }
    lines.push_back(l);
  }
  return lines;
}

TEST(PlotTest, AnHourStaysSmallKeepsEveryExtremeAndMergesTinyMotions) {
  const std::vector<sim::Channel> channels = sim::ChannelsOf(DesignId::kSecond);
  std::map<std::string, size_t> column;
  for (size_t c = 0; c < channels.size(); ++c) column[channels[c].name] = c;
  sim::Plot plot;
  plot.Begin(channels);

  constexpr uint64_t kFrames = 450000;  // an hour at 125 frames per second
  constexpr uint64_t kSpike = 300001;   // one frame, far from any bucket edge
  std::vector<double> cmd(channels.size(), 0.0), meas(channels.size(), 0.0);
  for (uint64_t f = 0; f < kFrames; ++f) {
    cmd[column["head-tilt"]] = 30 * std::sin(2 * std::numbers::pi * static_cast<double>(f) / 2000);
    cmd[column["leg1-j1"]] = f == kSpike ? 90 : 0;
    cmd[column["tail1"]] = f < kFrames / 2 ? std::numeric_limits<double>::quiet_NaN() : 10;
    plot.Row(f, cmd.data(), meas.data());
  }
  EXPECT_GE(plot.FramesPerBucket() * sim::Plot::kMaxBuckets, kFrames);

  // A thousand short motions back to back, then one long one.
  std::vector<sim::MotionSpan> motions;
  for (uint64_t m = 0; m < 1000; ++m) motions.push_back({"m.mtn", 10000 + 300 * m, 10300 + 300 * m, 1, true, {}, 0});
  motions.push_back({"long.mtn", 350000, 440000, 3, true, {}, 0});

  const std::string svg = Render(plot, {1465}, motions, kFrames - 1);
  const xmltree::Document doc(svg);
  ASSERT_TRUE(doc.ok()) << doc.error();
  EXPECT_LT(svg.size(), 300u * 1024) << "the picture must not grow with the run";

  std::vector<std::string> panels;
  int bands = 0;
  std::string labels;
  for (const xmltree::Element& e : doc.elements()) {
    if (e.Attr("class") == "panel") panels.push_back(e.Attr("id"));
    if (e.name == "rect" && !e.Attr("fill-opacity").empty()) ++bands;
    if (e.name == "text") labels += e.text + "|";
  }
  EXPECT_EQ(panels, (std::vector<std::string>{"panel-head", "panel-leg-1", "panel-leg-2", "panel-leg-3", "panel-leg-4",
                                              "panel-tail"}));
  EXPECT_EQ(bands, 2) << "the tiny motions share one band, the long one has its own";
  EXPECT_NE(labels.find("|1000 motions|"), std::string::npos);
  EXPECT_NE(labels.find("|long.mtn|"), std::string::npos);
  EXPECT_NE(labels.find("|GO|"), std::string::npos);
  EXPECT_NE(labels.find("title & <more>"), std::string::npos) << "escaped, and read back as written";

  const std::vector<Line> lines = Lines(doc);
  std::map<std::string, Line> byJoint;
  for (const Line& l : lines) {
    if (l.kind != "joint") continue;
    byJoint[l.joint] = l;
    EXPECT_LE(l.points, 2 * 880u) << l.joint << ": at most a low and a high point per pixel column";
  }
  ASSERT_EQ(byJoint.size(), channels.size());
  for (const sim::Channel& c : channels) {
    std::string panel = std::string("panel-") + sim::ChainName(c.chain);
    std::replace(panel.begin(), panel.end(), ' ', '-');
    EXPECT_EQ(byJoint[c.name].panel, panel) << c.name;
  }
  // The one-frame spike survives the decimation: the line rises most of the panel's 150 pixels.
  EXPECT_GT(byJoint["leg1-j1"].maxY - byJoint["leg1-j1"].minY, 100) << "spike lost";
  EXPECT_GT(byJoint["head-tilt"].maxY - byJoint["head-tilt"].minY, 100);
  // No line where no frame was ever commanded.
  const double left = byJoint["head-tilt"].minX;
  EXPECT_GE(byJoint["tail1"].minX, left + 880 * 0.5 - 2);
  EXPECT_NEAR(byJoint["tail1"].maxX, byJoint["head-tilt"].maxX, 1);
}

// A window of a run: only its frames, its motions and its time labels; the
// measured angles dashed beside the commanded; ticks at the key frames; a
// small move on a panel that spans at least 20 degrees; the legend says which
// joints got the same angles.
TEST(PlotTest, AWindowWithMeasuredAnglesKeyFramesAndHints) {
  const std::vector<sim::Channel> channels = sim::ChannelsOf(DesignId::kSecond);
  std::map<std::string, size_t> column;
  for (size_t c = 0; c < channels.size(); ++c) column[channels[c].name] = c;
  sim::Plot plot;
  plot.SetWindow(1000, 1249);  // 8 s to 10 s
  plot.Begin(channels);
  std::vector<double> cmd(channels.size(), 0.0), meas(channels.size(), 0.0);
  for (uint64_t f = 0; f < 3000; ++f) {
    // Far outside the window head-tilt swings 90 degrees; inside it moves 5.
    const double t = static_cast<double>(f);
    cmd[column["head-tilt"]] = f < 1000 || f > 1249 ? 90 : 5 * (t - 1000) / 250;
    meas[column["head-tilt"]] = f == 0 ? 0 : cmd[column["head-tilt"]] - 1;
    cmd[column["ear1"]] = cmd[column["ear2"]] = 3 * std::sin(t / 20);
    cmd[column["leg1-j1"]] = t / 100;
    plot.Row(f, cmd.data(), meas.data());
  }
  // A motion of 11 key frames from frame 1100, played twice (20 frames a pass).
  sim::MotionSpan motion{"m.mtn", 1100, 1140, 2, true, {1100, 1120}, 11};
  const std::vector<sim::MotionSpan> motions = {{"before.mtn", 10, 20, 1, true, {10}, 5}, motion};
  const std::string svg = Render(plot, {500}, motions, 2999);
  const xmltree::Document doc(svg);
  ASSERT_TRUE(doc.ok()) << doc.error();

  std::string labels;
  std::map<std::string, std::vector<std::string>> ticks;  // panel -> y labels
  std::vector<double> timeLabels;
  std::string panel;
  for (const xmltree::Element& e : doc.elements()) {
    if (e.Attr("class") == "panel") panel = e.Attr("id");
    if (e.name != "text") continue;
    labels += e.text + "|";
    if (e.Attr("text-anchor") == "end") ticks[panel].push_back(e.text);
    if (e.Attr("text-anchor") == "middle" && panel == "panel-head" && !e.text.empty() &&
        std::isdigit(static_cast<unsigned char>(e.text[0]))) {
      timeLabels.push_back(std::stod(e.text));
    }
  }
  EXPECT_EQ(labels.find("before.mtn"), std::string::npos) << "a motion outside the window";
  EXPECT_EQ(labels.find("|GO|"), std::string::npos) << "a GO outside the window";
  EXPECT_NE(labels.find("|m.mtn|"), std::string::npos);
  ASSERT_FALSE(timeLabels.empty());
  EXPECT_GE(timeLabels.front(), 8.0);
  EXPECT_LE(timeLabels.back(), 10.0);
  EXPECT_NE(labels.find("|ear2 (= ear1)|"), std::string::npos) << "ear2 draws over ear1";
  EXPECT_NE(labels.find("|ear1|"), std::string::npos);
  EXPECT_EQ(labels.find("head-pan (="), std::string::npos) << "never commanded: no hint";

  // The head's axis: the 5-degree move inside the window (and the measured
  // angle a degree below it) on at least 20 degrees, not the 90 outside it.
  const std::vector<std::string>& head = ticks["panel-head"];
  ASSERT_GE(head.size(), 2u);
  const double lo = std::stod(head.front()), hi = std::stod(head.back());
  EXPECT_GE(hi - lo, 20.0);
  EXPECT_LT(hi, 90.0);

  std::map<std::string, int> kinds;
  for (const Line& l : Lines(doc)) {
    if (l.joint == "head-tilt") ++kinds[l.kind];
  }
  EXPECT_EQ(kinds["joint"], 1);
  EXPECT_EQ(kinds["measured"], 1);

  // Key frames 0 .. 10 of both passes, in every panel's copy of the marks.
  size_t keyTicks = 0;
  for (const xmltree::Element& e : doc.elements()) {
    if (e.Attr("class") != "key-frames") continue;
    const std::string d = e.Attr("d");
    keyTicks += static_cast<size_t>(std::count(d.begin(), d.end(), 'M'));
  }
  EXPECT_EQ(keyTicks, 22u);
}

// The plots' ticks against the table that the pages' axis is tested with too.
TEST(PlotTest, TicksFollowTheSharedTable) {
  std::ifstream table(QUELBOR_TESTS_DIR "/ticks.txt");
  ASSERT_TRUE(table) << QUELBOR_TESTS_DIR "/ticks.txt";
  const auto near = [](double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b)); };
  int cases = 0;
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#') continue;
    ++cases;
    std::istringstream in(line);
    double lo = 0, hi = 0, step = 0, wantLo = 0, wantHi = 0;
    int count = 0, decimals = 0;
    std::string widen, bar1, bar2;
    ASSERT_TRUE(in >> lo >> hi >> count >> widen >> bar1 >> step >> decimals >> wantLo >> wantHi >> bar2) << line;
    ASSERT_TRUE(bar1 == "|" && bar2 == "|" && (widen == "yes" || widen == "no")) << line;
    std::vector<double> values;
    for (double v = 0; in >> v;) values.push_back(v);
    ASSERT_TRUE(in.eof()) << line;

    const sim::Ticks t = sim::NiceTicks(lo, hi, count, widen == "yes");
    EXPECT_TRUE(near(t.step, step)) << line << ": step " << t.step;
    EXPECT_EQ(t.decimals, decimals) << line;
    EXPECT_TRUE(near(t.lo, wantLo) && near(t.hi, wantHi)) << line << ": " << t.lo << " .. " << t.hi;
    ASSERT_EQ(t.values.size(), values.size()) << line;
    for (size_t i = 0; i < values.size(); ++i) EXPECT_TRUE(near(t.values[i], values[i])) << line << ": " << t.values[i];
  }
  EXPECT_GE(cases, 10);
}

}  // namespace
