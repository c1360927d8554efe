/*
 * Gathers commanded, measured and body series into buckets that each cover width_ frames and keep
 * only their lowest and highest value and which of them came first, then draws all of it as one
 * SVG. Begin resets the plot, BeginBody adds the measured and body series, and Row and Body fill
 * the buckets. When a frame would pass kMaxBuckets, the series are halved, so memory stays bounded
 * however long the run. Write merges the buckets into one per pixel column, scales each panel to
 * its own data, and draws the motion bands and GO lines once in defs, which every panel then uses.
 */
#include "sim/Plot.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <limits>

namespace sim {
namespace {

// Layout, in pixels.
constexpr double kWidth = 1100;
constexpr double kLeft = 70;  // y tick labels and axis title
constexpr double kPlotWidth = 880;
constexpr double kHeader = 64;
constexpr double kPanelHeight = 150;
constexpr double kPanelGap = 52;  // x tick labels and the next panel's title
constexpr double kFooter = 30;    // below the last panel's tick labels

// Joints take colours in order within their panel, starting again after six; measured lines reuse
// their joint's colour.
constexpr const char* kColors[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b"};
constexpr const char* kMotionColor = "#2f6fbf";
constexpr const char* kGoColor = "#1a8f3a";

// Put writes markup as given; Text escapes text from callers, such as titles and joint names.
class Svg {
 public:
  explicit Svg(std::FILE* out) : out_(out) {}
  // The format attribute lets GCC and Clang check the arguments; the format is argument 2 because
  // argument 1 is this.
  void Put(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    std::vfprintf(out_, format, args);
    va_end(args);
  }
  void Text(const std::string& s) {
    for (char c : s) {
      switch (c) {
        case '&':
          std::fputs("&amp;", out_);
          break;
        case '<':
          std::fputs("&lt;", out_);
          break;
        case '>':
          std::fputs("&gt;", out_);
          break;
        case '"':
          std::fputs("&quot;", out_);
          break;
        default:
          // Control bytes are not allowed in XML text.
          if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') std::fputc(c, out_);
      }
    }
  }

 private:
  std::FILE* out_;
};

// A step of 1, 2 or 5 times a power of ten that cuts `range` into about `count` parts.
double NiceStep(double range, int count) {
  const double raw = range / count;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / power;
  const double nice = f < 1.5 ? 1 : f < 3.5 ? 2 : f < 7.5 ? 5 : 10;
  return nice * power;
}

std::string Label(double v, double step) {
  char buf[32];
  // Decimals follow the step: 0.5 gives one, 0.05 gives two, 2 gives none. Values within a
  // millionth of the step print as 0, so nothing prints as "-0".
  const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  std::snprintf(buf, sizeof(buf), "%.*f", decimals, std::fabs(v) < step * 1e-6 ? 0.0 : v);
  return buf;
}

struct Point {
  double x;
  double y;
};

// Appends a point; a flat run keeps only its two ends.
void Add(std::vector<Point>& pts, double x, double y) {
  // y is rounded to a tenth of a pixel, the precision the points are printed with, so points that
  // would print the same are merged. Example: (1,5), (2,5), then (3,5) leaves (1,5), (3,5).
  y = std::round(y * 10) / 10;
  const size_t n = pts.size();
  if (n >= 1 && pts[n - 1].x == x && pts[n - 1].y == y) return;
  if (n >= 2 && pts[n - 1].y == y && pts[n - 2].y == y) {
    pts[n - 1].x = x;
    return;
  }
  pts.push_back(Point{x, y});
}

}  // namespace

void Plot::Begin(const std::vector<Channel>& channels) {
  channels_ = channels;
  buckets_.assign(channels.size(), {});
  hasBody_ = false;
  measured_.clear();
  body_.clear();
  // One frame per bucket until a halving doubles it.
  width_ = 1;
}

void Plot::BeginBody() {
  hasBody_ = true;
  // Needs Begin first, for the channel count; the three body series are height, roll and pitch, in
  // the order Body fills them.
  measured_.assign(channels_.size(), {});
  body_.assign(3, {});
}

void Plot::Body(uint64_t frame, const BodyState& body) {
  while (frame / width_ >= kMaxBuckets) Halve();
  const auto b = static_cast<size_t>(frame / width_);
  const BodyAngles a = AnglesOf(body);
  // Height is position[2] in metres, turned into millimetres.
  Put(body_[0], b, body.position[2] * 1000.0);
  Put(body_[1], b, a.roll);
  Put(body_[2], b, a.pitch);
}

// a must come before b in time. If both extremes come from one bucket, its order is kept;
// otherwise the one from a came first. Example: a{1..3} and b{0..2} give lo 0 from b and hi 3 from
// a, so loFirst is false. On ties, the earlier bucket wins.
Plot::Bucket Plot::Merge(const Bucket& a, const Bucket& b) {
  if (!a.any) return b;
  if (!b.any) return a;
  Bucket m;
  m.any = true;
  const bool loInA = a.lo <= b.lo;
  const bool hiInA = a.hi >= b.hi;
  m.lo = loInA ? a.lo : b.lo;
  m.hi = hiInA ? a.hi : b.hi;
  if (loInA == hiInA) {
    m.loFirst = loInA ? a.loFirst : b.loFirst;
  } else {
    m.loFirst = loInA;
  }
  return m;
}

// Merges neighbouring buckets of every series in pairs and doubles width_. An odd last bucket is
// kept alone: 5 buckets become 3.
void Plot::Halve() {
  std::vector<std::vector<Bucket>*> all;
  for (auto* group : {&buckets_, &measured_, &body_}) {
    for (std::vector<Bucket>& series : *group) all.push_back(&series);
  }
  for (std::vector<Bucket>* each : all) {
    std::vector<Bucket>& series = *each;
    const size_t half = (series.size() + 1) / 2;
    for (size_t i = 0; i < half; ++i) {
      const Bucket& a = series[2 * i];
      series[i] = 2 * i + 1 < series.size() ? Merge(a, series[2 * i + 1]) : a;
    }
    series.resize(half);
  }
  width_ *= 2;
}

void Plot::Put(std::vector<Bucket>& series, size_t b, double value) {
  if (series.size() <= b) series.resize(b + 1);
  Bucket& k = series[b];
  const auto v = static_cast<float>(value);
  // A first value is both lo and hi. After that, a new low means the high came first (loFirst
  // false), and a new high means the low came first.
  if (!k.any) {
    k = Bucket{v, v, true, true};
  } else if (v < k.lo) {
    k.lo = v;
    k.loFirst = false;
  } else if (v > k.hi) {
    k.hi = v;
    k.loFirst = true;
  }
}

void Plot::Row(uint64_t frame, const double* commanded, const double* measured) {
  while (frame / width_ >= kMaxBuckets) Halve();
  const auto b = static_cast<size_t>(frame / width_);
  for (size_t c = 0; c < channels_.size(); ++c) {
    // A NaN commanded value, a joint not sent yet, skips its measured value too.
    if (std::isnan(commanded[c])) continue;
    Put(buckets_[c], b, commanded[c]);
    if (hasBody_) Put(measured_[c], b, measured[c]);
  }
}

// Writes every panel, with lastFrame setting the time scale. Returns false if the stream has had a
// write error.
bool Plot::Write(std::FILE* out, const PlotText& text, const std::vector<uint64_t>& goFrames,
                 const std::vector<MotionSpan>& motions, uint64_t lastFrame) const {
  Svg svg(out);
  const double frames = static_cast<double>(lastFrame) + 1;
  const int panelCount = kNumChains + (hasBody_ ? 1 : 0);
  // Example with two panels: 64 + 18 + 2*(150+52) - 52 + 20 + 30 = 484 pixels.
  const double height = kHeader + 18 + panelCount * (kPanelHeight + kPanelGap) - kPanelGap + 20 + kFooter;
  const auto column = [&](uint64_t frame) {
    // Gives a pixel column from 0 to 879: with 1000 frames, frame 500 lands in column 440.
    // Clamping keeps later frames on the last column.
    return std::clamp(std::floor(static_cast<double>(frame) / frames * kPlotWidth), 0.0, kPlotWidth - 1);
  };
  // Not clamped; used for the marker edges, which need fractional positions.
  const auto xOf = [&](uint64_t frame) { return kLeft + static_cast<double>(frame) / frames * kPlotWidth; };

  svg.Put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  svg.Put(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"%.0f\" "
      "height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"11\">\n",
      kWidth, height, kWidth, height);
  svg.Put("<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");
  svg.Put("<text x=\"%.0f\" y=\"24\" font-size=\"16\" font-weight=\"bold\">", kLeft);
  svg.Text(text.title);
  svg.Put("</text>\n<text x=\"%.0f\" y=\"42\" fill=\"#444\">", kLeft);
  svg.Text(text.subtitle);
  svg.Put("</text>\n<text x=\"%.0f\" y=\"57\" fill=\"#444\">", kLeft);
  svg.Put(hasBody_ ? "Commanded angle of each joint, measured angle dashed; the body's height and tilt below. "
                   : "Commanded angle of each joint. ");
  svg.Put(
      "Shaded band: a motion file playing, from its first to its last frame. "
      "Dashed green line: &quot;GO&quot;, start-up finished.</text>\n");

  // The markers, drawn once and used in every panel.
  svg.Put("<defs><g id=\"marks\">\n");
  // labelEnd is where the last drawn label ends, so labels never overlap.
  double labelEnd = -1;
  for (size_t i = 0; i < motions.size();) {
    // Motions too short to see on their own share one band with their neighbours.
    const double x0 = xOf(motions[i].begin);
    double x1 = xOf(motions[i].end);
    size_t j = i + 1;
    // The next motion joins the band when it starts within a pixel of the band's end and either
    // the band or that motion is under 3 pixels wide.
    while (j < motions.size() && xOf(motions[j].begin) <= x1 + 1 &&
           (x1 - x0 < 3 || xOf(motions[j].end) - xOf(motions[j].begin) < 3)) {
      x1 = std::max(x1, xOf(motions[j++].end));
    }
    svg.Put("<rect x=\"%.1f\" y=\"0\" width=\"%.1f\" height=\"%.0f\" fill=\"%s\" fill-opacity=\"0.12\"/>\n", x0,
            std::max(x1 - x0, 1.0), kPanelHeight, kMotionColor);
    svg.Put("<path d=\"M%.1f 0V%.0fM%.1f 0V%.0f\" stroke=\"%s\" stroke-opacity=\"0.5\"/>\n", x0, kPanelHeight, x1,
            kPanelHeight, kMotionColor);
    const std::string name = j - i == 1 ? motions[i].name : std::to_string(j - i) + " motions";
    // A label is drawn only if it starts after the previous label and fits before the right edge,
    // at an estimated 6.5 pixels per character.
    if (x0 + 3 >= labelEnd && x0 + 3 + 6.5 * static_cast<double>(name.size()) <= kLeft + kPlotWidth) {
      svg.Put("<text x=\"%.1f\" y=\"12\" fill=\"%s\">", x0 + 3, kMotionColor);
      svg.Text(name);
      svg.Put("</text>\n");
      labelEnd = x0 + 3 + 6.5 * static_cast<double>(name.size()) + 4;
    }
    i = j;
  }
  double lastGo = -10;
  for (uint64_t go : goFrames) {
    const double x = xOf(go);
    // GO lines under a pixel from the last drawn one are skipped, and the text only appears 20
    // pixels apart; lastGo moves only when a line is drawn.
    if (x - lastGo < 1) continue;
    svg.Put("<path d=\"M%.1f 0V%.0f\" stroke=\"%s\" stroke-width=\"1.5\" stroke-dasharray=\"5 3\"/>\n", x, kPanelHeight,
            kGoColor);
    if (x - lastGo >= 20)
      svg.Put("<text x=\"%.1f\" y=\"%.0f\" fill=\"%s\">GO</text>\n", x + 3, kPanelHeight - 4, kGoColor);
    lastGo = x;
  }
  svg.Put("</g></defs>\n");

  const double seconds = frames / kFramesPerSecond;
  const double xStep = NiceStep(seconds, 10);

  struct Series {
    const std::vector<Bucket>* buckets;
    std::string name;
    const char* color;
    bool measured;  // dashed, and no legend of its own
  };
  // One panel per chain, then the body panel last when there is body data.
  for (int chain = 0; chain < panelCount; ++chain) {
    const double top = kHeader + 18 + chain * (kPanelHeight + kPanelGap);
    const bool bodyPanel = chain == kNumChains;
    std::vector<Series> members;
    if (bodyPanel) {
      static constexpr const char* kBodySeries[] = {"height (mm)", "roll (°)", "pitch (°)"};
      for (size_t k = 0; k < body_.size(); ++k) members.push_back(Series{&body_[k], kBodySeries[k], kColors[k], false});
    } else {
      for (size_t c = 0; c < channels_.size(); ++c) {
        if (channels_[c].chain != chain) continue;
        const char* color = kColors[members.size() % std::size(kColors)];
        members.push_back(Series{&buckets_[c], channels_[c].name, color, false});
      }
      if (hasBody_) {
        const size_t commanded = members.size();
        for (size_t m = 0; m < commanded; ++m) {
          // The pointer difference gives back the channel index, so each measured line takes its
          // commanded line's name and colour.
          const size_t c = static_cast<size_t>(members[m].buckets - buckets_.data());
          members.push_back(Series{&measured_[c], members[m].name, members[m].color, true});
        }
      }
    }
    // Per pixel column and series: the lowest and highest value, in the order they came.
    std::vector<std::vector<Bucket>> columns(members.size(), std::vector<Bucket>(static_cast<size_t>(kPlotWidth)));
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (size_t m = 0; m < members.size(); ++m) {
      const std::vector<Bucket>& series = *members[m].buckets;
      for (size_t b = 0; b < series.size(); ++b) {
        if (!series[b].any) continue;
        // b * width_ is the first frame of the bucket, which picks its column.
        Bucket& col = columns[m][static_cast<size_t>(column(b * width_))];
        col = Merge(col, series[b]);
        lo = std::min(lo, static_cast<double>(series[b].lo));
        hi = std::max(hi, static_cast<double>(series[b].hi));
      }
    }
    // With no data, lo stays infinite and hi minus infinite; both become 0 and are then widened to
    // -1..1.
    if (!(lo <= hi)) lo = hi = 0;
    // A flat series is widened by 1 each side, so yOf never divides by zero.
    if (hi - lo < 1) {
      lo -= 1;
      hi += 1;
    }
    const double yStep = NiceStep(hi - lo, 4);
    // The range is snapped outward to whole steps. Example: 3.2 to 17.8 gives a step of 5 and a
    // range of 0 to 20.
    lo = std::floor(lo / yStep) * yStep;
    hi = std::ceil(hi / yStep) * yStep;
    const auto yOf = [&](double v) { return top + (hi - v) / (hi - lo) * kPanelHeight; };

    std::string id = bodyPanel ? "body" : ChainName(chain);
    // Spaces in chain names become dashes in the element id.
    std::replace(id.begin(), id.end(), ' ', '-');
    svg.Put("<g class=\"panel\" id=\"panel-%s\">\n", id.c_str());
    svg.Put("<text x=\"%.0f\" y=\"%.0f\" font-size=\"13\" font-weight=\"bold\">%s</text>\n", kLeft, top - 6,
            bodyPanel ? "body" : ChainName(chain));
    // Grid, ticks and labels.
    for (double v = lo; v <= hi + yStep * 1e-6; v += yStep) {
      svg.Put("<path d=\"M%.0f %.1fH%.0f\" stroke=\"#e4e4e4\"/>", kLeft, yOf(v), kLeft + kPlotWidth);
      svg.Put("<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n", kLeft - 5, yOf(v) + 4,
              Label(v, yStep).c_str());
    }
    for (double t = 0; t <= seconds + xStep * 1e-6; t += xStep) {
      const double x = kLeft + t / seconds * kPlotWidth;
      svg.Put("<path d=\"M%.1f %.0fV%.0f\" stroke=\"#e4e4e4\"/>", x, top, top + kPanelHeight);
      svg.Put("<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%s</text>\n", x, top + kPanelHeight + 14,
              Label(t, xStep).c_str());
    }
    svg.Put("<text transform=\"translate(%.0f %.0f) rotate(-90)\" text-anchor=\"middle\">%s</text>\n", 18.0,
            top + kPanelHeight / 2, bodyPanel ? "mm, degrees" : "degrees");
    // The shared markers are moved down to this panel's top.
    svg.Put("<use xlink:href=\"#marks\" href=\"#marks\" transform=\"translate(0 %.0f)\"/>\n", top);

    size_t legend = 0;
    for (size_t m = 0; m < members.size(); ++m) {
      std::vector<Point> pts;
      for (size_t px = 0; px < columns[m].size(); ++px) {
        const Bucket& col = columns[m][px];
        if (!col.any) continue;
        const double x = kLeft + static_cast<double>(px) + 0.5;
        // The lowest and highest values are emitted in the order they came, so the line follows
        // their order in time within each column.
        const auto first = static_cast<double>(col.loFirst ? col.lo : col.hi);
        const auto second = static_cast<double>(col.loFirst ? col.hi : col.lo);
        Add(pts, x, yOf(first));
        Add(pts, x, yOf(second));
      }
      const Series& series = members[m];
      const char* color = series.color;
      if (!pts.empty()) {
        if (series.measured) {
          svg.Put(
              "<polyline class=\"measured\" data-joint=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.2\" "
              "stroke-dasharray=\"4 2\" stroke-opacity=\"0.8\" points=\"",
              series.name.c_str(), color);
        } else {
          svg.Put("<polyline class=\"%s\" data-joint=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.4\" points=\"",
                  bodyPanel ? "body" : "joint", series.name.c_str(), color);
        }
        for (size_t i = 0; i < pts.size(); ++i) svg.Put(i == 0 ? "%.1f,%.1f" : " %.1f,%.1f", pts[i].x, pts[i].y);
        svg.Put("\"/>\n");
      }
      // A measured series has no legend entry of its own; its commanded series' entry covers both.
      if (series.measured) continue;
      const double ly = top + 10 + 16 * static_cast<double>(legend++);
      svg.Put("<path d=\"M%.0f %.0fh18\" stroke=\"%s\" stroke-width=\"2.5\"/><text x=\"%.0f\" y=\"%.0f\">",
              kLeft + kPlotWidth + 14, ly, color, kLeft + kPlotWidth + 37, ly + 4);
      svg.Text(series.name);
      svg.Put("</text>\n");
    }
    svg.Put("<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#888\"/>\n</g>\n", kLeft,
            top, kPlotWidth, kPanelHeight);
  }
  svg.Put("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\">time (s), 125 frames per second</text>\n",
          kLeft + kPlotWidth / 2, height - 10);
  svg.Put("</svg>\n");
  return std::ferror(out) == 0;
}

}  // namespace sim
