// The plot's picture: the SVG of the rows a Plot kept.
#include "sim/outputs/Plot.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <limits>

#include "sim/host/Frame.h"

namespace sim {
namespace {

// Layout, in pixels.
constexpr double kWidth = 1100;  // at least; wider when a legend needs it
constexpr double kLeft = 70;     // y tick labels and axis title
constexpr double kPlotWidth = 880;
constexpr double kHeader = 64;
constexpr double kPanelHeight = 150;
constexpr double kPanelGap = 52;  // x tick labels and the next panel's title
constexpr double kFooter = 30;    // below the last panel's tick labels

constexpr const char* kColors[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b"};
constexpr const char* kMotionColor = "#2f6fbf";
constexpr const char* kGoColor = "#1a8f3a";
// The least span of a panel's degree axis: a small move stays small. The
// pages' plots take the same (web/src/axis.js).
constexpr double kMinSpanDeg = 20;
// Key-frame ticks only where they stand this many pixels apart.
constexpr double kMinTickGap = 3;
// The legend, right of the panels; a character of its 11-pixel text is
// taken as 7 pixels wide, the widest digit's advance, so that no legend is
// cut off at the picture's edge.
constexpr double kLegendLeft = kLeft + kPlotWidth + 37;
constexpr double kLegendCharWidth = 7;
constexpr double kLegendMargin = 10;

// Characters, not bytes, of a UTF-8 text.
size_t Characters(const std::string& text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

class Svg {
 public:
  explicit Svg(std::FILE* out) : out_(out) {}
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

std::string Label(double v, int decimals) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%.*f", decimals, v);
  return buf;
}

struct Point {
  double x;
  double y;
};

// Appends a point; a flat run keeps only its two ends.
void Add(std::vector<Point>& pts, double x, double y) {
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

class PlotPicture {
 public:
  // A panel's lines: a joint's commanded and measured angles, or one of the body's series.
  struct Series {
    const std::vector<Plot::Bucket>* commanded;
    const std::vector<Plot::Bucket>* measured;  // nullptr: none
    std::string name;
    std::string legend;
  };
  using Columns = std::vector<Plot::Bucket>;

  PlotPicture(const Plot& plot, std::FILE* out, uint64_t lastFrame)
      : plot_(plot),
        svg_(out),
        first_(plot.from_),
        last_(std::max(first_, std::min(lastFrame, plot.to_))),
        frames_(static_cast<double>(last_ - first_) + 1),
        panelCount_(kNumChains + (plot.hasBody_ ? 1 : 0)),
        height_(kHeader + 18 + panelCount_ * (kPanelHeight + kPanelGap) - kPanelGap + 20 + kFooter) {
    Layout();
  }

  void Header(const PlotText& text) {
    svg_.Put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    svg_.Put(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"%.0f\" "
        "height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"11\">\n",
        width_, height_, width_, height_);
    svg_.Put("<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n");
    svg_.Put("<text x=\"%.0f\" y=\"24\" font-size=\"16\" font-weight=\"bold\">", kLeft);
    svg_.Text(text.title);
    svg_.Put("</text>\n<text x=\"%.0f\" y=\"42\" fill=\"#444\">", kLeft);
    svg_.Text(text.subtitle);
    svg_.Put("</text>\n<text x=\"%.0f\" y=\"57\" fill=\"#444\">", kLeft);
    if (!text.note.empty()) {
      svg_.Text(text.note);
    } else {
      svg_.Text(std::string("Solid: commanded angle; dashed: measured") +
                (plot_.hasBody_ ? "; the body's height and tilt below" : "") +
                ". Shaded band: a motion file playing, ticks at its key frames. Dashed green line: \"GO\", start-up "
                "finished.");
    }
    svg_.Put("</text>\n");
  }

  // The markers, drawn once and used in every panel.
  void Marks(const std::vector<uint64_t>& goFrames, const std::vector<MotionSpan>& motions) {
    svg_.Put("<defs><g id=\"marks\">\n");
    std::vector<MotionSpan> shown;
    for (const MotionSpan& m : motions) {
      if (Visible(m.begin, m.end)) shown.push_back(m);
    }
    // Labels on two lines, so that a short motion's name fits beside its neighbour's.
    double labelEnd[2] = {-1, -1};
    for (size_t i = 0; i < shown.size();) {
      // Motions too short to see on their own share one band with their neighbours.
      const double x0 = XOf(shown[i].begin);
      double x1 = XOf(shown[i].end);
      size_t j = i + 1;
      while (j < shown.size() && XOf(shown[j].begin) <= x1 + 1 &&
             (x1 - x0 < 3 || XOf(shown[j].end) - XOf(shown[j].begin) < 3)) {
        x1 = std::max(x1, XOf(shown[j++].end));
      }
      svg_.Put("<rect x=\"%.1f\" y=\"0\" width=\"%.1f\" height=\"%.0f\" fill=\"%s\" fill-opacity=\"0.12\"/>\n", x0,
               std::max(x1 - x0, 1.0), kPanelHeight, kMotionColor);
      svg_.Put("<path d=\"M%.1f 0V%.0fM%.1f 0V%.0f\" stroke=\"%s\" stroke-opacity=\"0.5\"/>\n", x0, kPanelHeight, x1,
               kPanelHeight, kMotionColor);
      const std::string name = j - i == 1 ? shown[i].name : std::to_string(j - i) + " motions";
      const double end = x0 + 3 + 6.5 * static_cast<double>(name.size());
      for (int line = 0; line < 2 && end <= kLeft + kPlotWidth; ++line) {
        if (x0 + 3 < labelEnd[line]) continue;
        svg_.Put("<text x=\"%.1f\" y=\"%d\" fill=\"%s\">", x0 + 3, 12 + 12 * line, kMotionColor);
        svg_.Text(name);
        svg_.Put("</text>\n");
        labelEnd[line] = end + 4;
        break;
      }
      i = j;
    }
    // Key frame k of a pass that starts at frame s is reached at s + 2k - 1.
    if (2 * kPlotWidth / frames_ >= kMinTickGap) {
      for (const MotionSpan& m : shown) {
        std::string ticks;
        for (const uint64_t start : m.passStarts) {
          for (int k = 0; k < m.keyFrames; ++k) {
            const uint64_t f = start + 2 * static_cast<uint64_t>(k);
            if (f == 0 || f - 1 < first_ || f - 1 > last_ || f - 1 > m.end) continue;
            char tick[48];
            std::snprintf(tick, sizeof tick, "M%.1f %.0fv6", XOf(f - 1), kPanelHeight - 6);
            ticks += tick;
          }
        }
        if (!ticks.empty()) {
          svg_.Put("<path class=\"key-frames\" d=\"%s\" stroke=\"%s\"/>\n", ticks.c_str(), kMotionColor);
        }
      }
    }
    double lastGo = -10;
    for (uint64_t go : goFrames) {
      if (!Visible(go, go)) continue;
      const double x = XOf(go);
      if (x - lastGo < 1) continue;
      svg_.Put("<path d=\"M%.1f 0V%.0f\" stroke=\"%s\" stroke-width=\"1.5\" stroke-dasharray=\"5 3\"/>\n", x,
               kPanelHeight, kGoColor);
      if (x - lastGo >= 20)
        svg_.Put("<text x=\"%.1f\" y=\"%.0f\" fill=\"%s\">GO</text>\n", x + 3, kPanelHeight - 4, kGoColor);
      lastGo = x;
    }
    svg_.Put("</g></defs>\n");
  }

  void Panels() {
    const double begin = static_cast<double>(first_) / kFramesPerSecond;
    const double seconds = frames_ / kFramesPerSecond;
    const Ticks time = NiceTicks(begin, begin + seconds, 10, false);
    for (int chain = 0; chain < panelCount_; ++chain) {
      const double top = kHeader + 18 + chain * (kPanelHeight + kPanelGap);
      const bool bodyPanel = chain == kNumChains;
      const std::vector<Series>& members = panels_[static_cast<size_t>(chain)];
      std::vector<Columns> commanded, measured;
      double lo = std::numeric_limits<double>::infinity(), hi = -lo;
      for (const Series& m : members) {
        commanded.push_back(Pixels(*m.commanded, &lo, &hi));
        measured.push_back(m.measured != nullptr ? Pixels(*m.measured, &lo, &hi) : Columns{});
      }
      const Ticks degrees = DegreeTicks(lo, hi);
      const char* panelName = bodyPanel ? "body" : ChainName(chain);
      std::string id = panelName;
      std::replace(id.begin(), id.end(), ' ', '-');
      svg_.Put("<g class=\"panel\" id=\"panel-%s\">\n", id.c_str());
      svg_.Put("<text x=\"%.0f\" y=\"%.0f\" font-size=\"13\" font-weight=\"bold\">%s</text>\n", kLeft, top - 6,
               panelName);
      Axes(top, degrees, time, begin, seconds, bodyPanel);
      for (size_t m = 0; m < members.size(); ++m) {
        const char* color = kColors[m % std::size(kColors)];
        const std::string& joint = members[m].name;
        Line(measured[m], top, degrees, joint, "measured", color,
             "stroke-width=\"1\" stroke-dasharray=\"4 3\" stroke-opacity=\"0.8\"");
        Line(commanded[m], top, degrees, joint, bodyPanel ? "body" : "joint", color, "stroke-width=\"1.4\"");
        Legend(top, m, color, members[m].legend);
      }
      svg_.Put("<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#888\"/>\n</g>\n",
               kLeft, top, kPlotWidth, kPanelHeight);
    }
  }

  void Footer() {
    svg_.Put("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\">time (s), 125 frames per second</text>\n",
             kLeft + kPlotWidth / 2, height_ - 10);
    svg_.Put("</svg>\n");
  }

 private:
  // The panels and their series, and the picture's width: at least kWidth,
  // wider when a legend needs it.
  void Layout() {
    static constexpr const char* kBodySeries[] = {"height (mm)", "roll (°)", "pitch (°)"};
    panels_.resize(static_cast<size_t>(panelCount_));
    width_ = kWidth;
    for (int chain = 0; chain < panelCount_; ++chain) {
      std::vector<Series>& members = panels_[static_cast<size_t>(chain)];
      const bool bodyPanel = chain == kNumChains;
      if (bodyPanel) {
        for (size_t k = 0; k < plot_.body_.size(); ++k) {
          members.push_back(Series{&plot_.body_[k], nullptr, kBodySeries[k], ""});
        }
      } else {
        for (size_t c = 0; c < plot_.channels_.size(); ++c) {
          if (plot_.channels_[c].chain == chain) {
            members.push_back(Series{&plot_.buckets_[c], &plot_.measured_[c], plot_.channels_[c].name, ""});
          }
        }
      }
      for (size_t m = 0; m < members.size(); ++m) {
        // Two joints that were sent the same angles draw one line: say so.
        members[m].legend = members[m].name;
        for (size_t other = 0; other < m && !bodyPanel; ++other) {
          if (!members[m].commanded->empty() && Plot::SameSeries(*members[m].commanded, *members[other].commanded)) {
            members[m].legend += " (= " + members[other].name + ")";
            break;
          }
        }
        width_ = std::max(
            width_, std::ceil(kLegendLeft + kLegendCharWidth * static_cast<double>(Characters(members[m].legend)) +
                              kLegendMargin));
      }
    }
  }

  double Column(uint64_t frame) const {
    return std::clamp(std::floor(static_cast<double>(frame - first_) / frames_ * kPlotWidth), 0.0, kPlotWidth - 1);
  }
  double XOf(uint64_t frame) const {
    const uint64_t f = std::clamp(frame, first_, last_ + 1);
    return kLeft + static_cast<double>(f - first_) / frames_ * kPlotWidth;
  }
  bool Visible(uint64_t begin, uint64_t end) const { return end >= first_ && begin <= last_; }
  static double YOf(double top, const Ticks& degrees, double v) {
    return top + (degrees.hi - v) / (degrees.hi - degrees.lo) * kPanelHeight;
  }

  // Per pixel column and joint: the lowest and highest value, in the order they came.
  Columns Pixels(const std::vector<Plot::Bucket>& series, double* lo, double* hi) const {
    Columns columns(static_cast<size_t>(kPlotWidth));
    for (size_t b = 0; b < series.size(); ++b) {
      if (!series[b].any) continue;
      Plot::Bucket& col = columns[static_cast<size_t>(Column(first_ + b * plot_.width_))];
      col = Plot::Merge(col, series[b]);
      *lo = std::min(*lo, static_cast<double>(series[b].lo));
      *hi = std::max(*hi, static_cast<double>(series[b].hi));
    }
    return columns;
  }

  // A panel's value axis: at least kMinSpanDeg, widened to its ticks.
  static Ticks DegreeTicks(double lo, double hi) {
    if (!(lo <= hi)) lo = hi = 0;
    if (hi - lo < kMinSpanDeg) {
      const double middle = (lo + hi) / 2;
      lo = middle - kMinSpanDeg / 2;
      hi = middle + kMinSpanDeg / 2;
    }
    return NiceTicks(lo, hi, 4, true);
  }

  // Grid, ticks and labels, the value axis's title and the markers.
  void Axes(double top, const Ticks& degrees, const Ticks& time, double begin, double seconds, bool bodyPanel) {
    for (const double v : degrees.values) {
      svg_.Put("<path d=\"M%.0f %.1fH%.0f\" stroke=\"#e4e4e4\"/>", kLeft, YOf(top, degrees, v), kLeft + kPlotWidth);
      svg_.Put("<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n", kLeft - 5, YOf(top, degrees, v) + 4,
               Label(v, degrees.decimals).c_str());
    }
    for (const double t : time.values) {
      const double x = kLeft + (t - begin) / seconds * kPlotWidth;
      svg_.Put("<path d=\"M%.1f %.0fV%.0f\" stroke=\"#e4e4e4\"/>", x, top, top + kPanelHeight);
      svg_.Put("<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%s</text>\n", x, top + kPanelHeight + 14,
               Label(t, time.decimals).c_str());
    }
    svg_.Put("<text transform=\"translate(%.0f %.0f) rotate(-90)\" text-anchor=\"middle\">%s</text>\n", 18.0,
             top + kPanelHeight / 2, bodyPanel ? "mm, degrees" : "degrees");
    svg_.Put("<use xlink:href=\"#marks\" href=\"#marks\" transform=\"translate(0 %.0f)\"/>\n", top);
  }

  // One series as a polyline through each pixel column's values.
  void Line(const Columns& columns, double top, const Ticks& degrees, const std::string& joint, const char* kind,
            const char* color, const char* style) {
    std::vector<Point> pts;
    for (size_t px = 0; px < columns.size(); ++px) {
      const Plot::Bucket& col = columns[px];
      if (!col.any) continue;
      const double x = kLeft + static_cast<double>(px) + 0.5;
      const auto a = static_cast<double>(col.loFirst ? col.lo : col.hi);
      const auto b = static_cast<double>(col.loFirst ? col.hi : col.lo);
      Add(pts, x, YOf(top, degrees, a));
      Add(pts, x, YOf(top, degrees, b));
    }
    if (pts.empty()) return;
    svg_.Put("<polyline class=\"%s\" data-joint=\"%s\" fill=\"none\" stroke=\"%s\" %s points=\"", kind, joint.c_str(),
             color, style);
    for (size_t i = 0; i < pts.size(); ++i) svg_.Put(i == 0 ? "%.1f,%.1f" : " %.1f,%.1f", pts[i].x, pts[i].y);
    svg_.Put("\"/>\n");
  }

  // A series' entry in the legend, right of its panel.
  void Legend(double top, size_t m, const char* color, const std::string& legend) {
    const double ly = top + 10 + 16 * static_cast<double>(m);
    svg_.Put("<path d=\"M%.0f %.0fh18\" stroke=\"%s\" stroke-width=\"2.5\"/><text x=\"%.0f\" y=\"%.0f\">",
             kLeft + kPlotWidth + 14, ly, color, kLegendLeft, ly + 4);
    svg_.Text(legend);
    svg_.Put("</text>\n");
  }

  const Plot& plot_;
  Svg svg_;
  const uint64_t first_;
  const uint64_t last_;
  const double frames_;
  const int panelCount_;
  const double height_;
  double width_ = kWidth;
  std::vector<std::vector<Series>> panels_;
};

bool Plot::Write(std::FILE* out, const PlotText& text, const std::vector<uint64_t>& goFrames,
                 const std::vector<MotionSpan>& motions, uint64_t lastFrame) const {
  PlotPicture picture(*this, out, lastFrame);
  picture.Header(text);
  picture.Marks(goFrames, motions);
  picture.Panels();
  picture.Footer();
  return std::ferror(out) == 0;
}

}  // namespace sim
