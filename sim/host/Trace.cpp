/*
 * Writes each service event as one JSON line and, when asked, as an Event record. Every public
 * call checks Active() first. Begin clears buf_ and writes seq, frame and the event name; the call
 * appends its own keys through Key, Int and Str; End closes the line and sends it out. Only after
 * that are the Event fields filled in and Emit called. Arrays of numbers are written through Out
 * into room reserved once on the line, with WriteInt formatting each integer. Open keeps a short
 * joint name per primitive so that Vector can name each entry's joint.
 */
#include "sim/host/Trace.h"

#include <cstring>

#include <platform/CommandVector.h>

#include "service/LittleEndian.h"
#include "sim/host/Joints.h"
#include "sim/host/Robot.h"

namespace sim {
namespace {

// Length of the valid UTF-8 sequence at p (at most n bytes), or 0.
size_t Utf8Length(const unsigned char* p, size_t n) {
  // Accepts lead bytes C2 to F4 followed by continuation bytes of the form 10xxxxxx. It refuses
  // overlong forms, surrogates and code points above U+10FFFF; unlike Printable's check, U+0080 to
  // U+009F pass.
  const unsigned char c = p[0];
  size_t len;
  uint32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, min = 0x10000;
  } else {
    return 0;
  }
  if (n < len) return 0;
  // 0x7F >> len keeps the lead byte's payload bits: 5 for a two-byte sequence, 4 for three, 3 for
  // four.
  uint32_t cp = c & (0x7Fu >> len);
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Holds two characters per value from 0 to 99, so offset 2*pair gives both digits of a pair at
// once.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes `value` in decimal at `p` and returns the end. Writes up to 24
// bytes whatever the length (the digits are built in a scratch buffer and
// moved with fixed-size copies): the caller leaves that much room.
char* WriteInt(char* p, int64_t value) {
  uint64_t u = static_cast<uint64_t>(value);
  if (value < 0) {
    *p++ = '-';
    // Negating in unsigned arithmetic also covers INT64_MIN, whose magnitude no int64_t can hold.
    u = 0 - u;
  }
  char digits[48] = {};
  // Digits are built backwards from the middle of the buffer. A uint64_t has at most 20 digits, so
  // t never goes below digits + 4.
  char* t = digits + 24;
  while (u >= 100) {
    const uint64_t pair = u % 100;
    u /= 100;
    t -= 2;
    std::memcpy(t, kDigitPairs + 2 * pair, 2);
  }
  if (u >= 10) {
    t -= 2;
    std::memcpy(t, kDigitPairs + 2 * u, 2);
  } else {
    *--t = static_cast<char>('0' + u);
  }
  const auto n = static_cast<size_t>(digits + 24 - t);
  // Always copies 16 bytes, and 8 more past 16 digits, whatever n is. For -1234, the sign goes
  // first, then 16 bytes of which only "1234" count, and the returned end is 5 bytes past the
  // sign's position.
  std::memcpy(p, t, 16);  // t + 24 stays inside digits
  if (n > 16) std::memcpy(p + 16, t + 16, 8);
  return p + n;
}

// Writes into a trace line through a pointer, into room made once.
class Out {
 public:
  // The room must cover every write made before this Out is destroyed, because no single write
  // checks it. The destructor hands the final write position to Commit.
  Out(Trace::Line& line, size_t room) : line_(line), p_(line.Room(room)) {}
  ~Out() { line_.Commit(p_); }
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  template <size_t N>
  void Text(const char (&text)[N]) {
    // N - 1 leaves out the literal's terminating NUL.
    std::memcpy(p_, text, N - 1);
    p_ += N - 1;
  }
  void Char(char c) { *p_++ = c; }
  void Bytes(const char* text, size_t n) {
    std::memcpy(p_, text, n);
    p_ += n;
  }
  void Int(int64_t v) { p_ = WriteInt(p_, v); }

 private:
  Trace::Line& line_;
  char* p_;
};

// Room for a number written by WriteInt, sign included.
constexpr size_t kIntRoom = 25;

// A character that goes over as it is; in a page's <script> element "<" is
// escaped too, so that no text of the run can close the element.
template <bool kInScript>
bool Plain(unsigned char c) {
  return c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && (!kInScript || c != '<');
}

template <bool kInScript, class Text>
void AppendJson(Text& out, const char* text, size_t length) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < length) {
    const unsigned char c = p[i];
    if (Plain<kInScript>(c)) {
      // A run of plain characters goes over in one piece.
      size_t end = i + 1;
      while (end < length && Plain<kInScript>(p[end])) ++end;
      out.append(text + i, end - i);
      i = end;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c >= 0x80) {
          if (const size_t len = Utf8Length(p + i, length - i)) {
            out.append(text + i, len);
            i += len;
            continue;
          }
        }
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
        break;
    }
    ++i;
  }
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text, JsonIn where) {
  // The template instance is chosen once per call, so the per-byte test does not branch on where
  // the text goes.
  if (where == JsonIn::kScript) {
    AppendJson<true>(out, text.data(), text.size());
  } else {
    AppendJson<false>(out, text.data(), text.size());
  }
}

void Trace::Line::Grow(size_t n) {
  // Starts at 4096 bytes and doubles until n more bytes fit after the size_ bytes in use. Only
  // those bytes are copied across.
  size_t capacity = capacity_ == 0 ? 4096 : 2 * capacity_;
  while (capacity - size_ < n) capacity *= 2;
  std::unique_ptr<char[]> data(new char[capacity]);
  if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

Event* Trace::Begin(const char* event) {
  buf_.clear();
  // With no clock, every event is stamped frame 0.
  const uint64_t frame = clock_ != nullptr ? *clock_ : 0;
  buf_ += "{\"seq\":";
  Number(static_cast<int64_t>(seq_));
  buf_ += ",\"frame\":";
  Number(static_cast<int64_t>(frame));
  Str("event", event);
  Event* e = nullptr;
  // With an event list, every event gets a record there. Without one, a listener gets a record in
  // scratch_, which is reset each time and so holds only the latest event. With neither, e stays
  // null and no fields are kept.
  if (events_ != nullptr) {
    e = &events_->emplace_back();
  } else if (listener_) {
    scratch_ = Event{};
    e = &scratch_;
  }
  if (e != nullptr) {
    e->seq = seq_;
    e->frame = frame;
    e->event = event;
  }
  // seq_ counts every event written, whether or not it was recorded, so the lines' sequence
  // numbers have no gaps.
  ++seq_;
  return e;
}

void Trace::End() {
  buf_ += "}\n";
  if (file_ != nullptr) std::fwrite(buf_.data(), 1, buf_.size(), file_);
  // The file gets the line with its newline, and the line list gets it without.
  if (lines_ != nullptr) lines_->emplace_back(buf_.data(), buf_.size() - 1);
}

// The temporary Out reserves kIntRoom bytes and commits when the statement ends.
void Trace::Number(int64_t value) { Out(buf_, kIntRoom).Int(value); }

void Trace::Key(const char* key) {
  buf_ += ",\"";
  buf_ += key;
  buf_ += "\":";
}

void Trace::Int(const char* key, int64_t value) {
  Key(key);
  Number(value);
}

void Trace::Str(const char* key, const char* text, size_t length) {
  Key(key);
  buf_.push_back('"');
  AppendJson<false>(buf_, text, length);
  buf_.push_back('"');
}

// Here text must be NUL-terminated. The overload that takes a length may carry NULs, which
// AppendJson escapes.
void Trace::Str(const char* key, const char* text) { Str(key, text, std::strlen(text)); }

void Trace::Log(int priority, const char* text, size_t length) {
  if (!Active()) return;
  Event* e = Begin("log");
  Int("priority", priority);
  Str("text", text, length);
  End();
  if (e != nullptr) {
    e->priority = priority;
    e->text.assign(text, length);
  }
  Emit(e);
}

void Trace::Open(const char* locator, PrimitiveId primitive, OStatus status) {
  if (!Active()) return;
  Event* e = Begin("open");
  Str("locator", locator);
  Int("primitive", primitive);
  Int("status", status);
  End();
  // Only a successful open with a slot from 0 to 4095 is named. Primitive 1003 fills
  // jointNames_[3] and grows the list with empty names below it. A locator that no design has gets
  // an empty name.
  if (const int64_t slot = static_cast<int64_t>(primitive) - Robot::kFirstPrimitive;
      status == oSUCCESS && slot >= 0 && slot < 4096) {
    if (jointNames_.size() <= static_cast<size_t>(slot)) jointNames_.resize(static_cast<size_t>(slot) + 1);
    jointNames_[static_cast<size_t>(slot)] = ShortNameOf(locator);
  }
  if (e != nullptr) {
    e->locator = locator;
    e->primitive = primitive;
    e->status = status;
  }
  Emit(e);
}

void Trace::Gain(const char* call, PrimitiveId primitive, const uint16_t* values, OStatus status) {
  if (!Active()) return;
  Event* e = Begin("gain");
  Str("call", call);
  Int("primitive", primitive);
  if (values != nullptr) {
    Key("values");
    buf_.push_back('[');
    for (int i = 0; i < 6; ++i) {
      if (i != 0) buf_.push_back(',');
      Number(values[i]);
    }
    buf_.push_back(']');
  }
  Int("status", status);
  End();
  if (e != nullptr) {
    e->call = call;
    e->primitive = primitive;
    e->status = status;
    if (values != nullptr) e->values.assign(values, values + 6);
  }
  Emit(e);
}

// An unknown or unnamed primitive yields the empty string, which Vector writes as a null joint.
const std::string& Trace::JointOf(int64_t primitive) const {
  static const std::string kNone;
  const int64_t slot = primitive - Robot::kFirstPrimitive;
  return slot >= 0 && slot < static_cast<int64_t>(jointNames_.size()) ? jointNames_[static_cast<size_t>(slot)] : kNone;
}

void Trace::Vector(const char* subject, const void* data, size_t size) {
  if (!Active()) return;
  Event* e = Begin("vector");
  Str("subject", subject);
  if (e != nullptr) e->subject = subject;
  Key("entries");
  const auto* v = static_cast<const OCommandVectorData*>(data);
  // An invalid vector is still traced, but with an empty entries list and no entry records.
  const bool valid = v != nullptr && size >= sizeof(OCommandVectorData) && v->numData <= v->maxNumData &&
                     v->maxNumData <= 4096 && OCommandVectorData::SizeFor(v->maxNumData) <= size;
  {
    // The longest entry: its four keys, two numbers, a name and its frames.
    constexpr size_t kNameRoom = 32;
    // An entry's room is its fixed text, two numbers and a name of up to kNameRoom bytes. Frames
    // are counted as kCommandMaxFrames numbers with commas, so the room fits any entry whatever
    // its frame count.
    constexpr size_t kEntryRoom = 50 + 2 * kIntRoom + kNameRoom;
    const size_t entries = valid ? v->numData : 0;
    Out out(buf_, 2 + entries * (kEntryRoom + kCommandMaxFrames * (kIntRoom + 1)));
    out.Char('[');
    for (uint32_t i = 0; i < entries; ++i) {
      const OCommandInfo* info = v->GetInfo(i);
      const OCommandData* d = v->GetData(i);
      // numFrames is clamped the same way CommandFrames clamps it, so the trace shows the frames
      // the robot plays.
      const uint32_t n = info->numFrames < kCommandMaxFrames ? info->numFrames : kCommandMaxFrames;
      if (i != 0) out.Char(',');
      out.Text("{\"type\":");
      out.Int(info->type);
      out.Text(",\"primitive\":");
      out.Int(info->primitiveId);
      const std::string& joint = JointOf(info->primitiveId);
      // A name longer than kNameRoom would overrun the reserved room, so it is written as null,
      // like an unknown name.
      if (joint.empty() || joint.size() > kNameRoom) {
        out.Text(",\"joint\":null");
      } else {
        out.Text(",\"joint\":\"");
        out.Bytes(joint.data(), joint.size());
        out.Char('"');
      }
      out.Text(",\"frames\":[");
      for (uint32_t f = 0; f < n; ++f) {
        if (f != 0) out.Char(',');
        out.Int(d->frame[f].value);
      }
      out.Text("]}");
      if (e != nullptr) {
        VectorEntry& entry = e->entries.emplace_back();
        entry.type = info->type;
        entry.primitive = info->primitiveId;
        entry.joint = joint;
        for (uint32_t f = 0; f < n; ++f) entry.frames.push_back(d->frame[f].value);
      }
    }
    out.Char(']');
  }
  End();
  Emit(e);
}

void Trace::Report(const char* subject, const void* data, size_t size) {
  if (!Active()) return;
  Event* e = Begin("report");
  Str("subject", subject);
  Key("values");
  {
    // Reserves one number and a comma per value, plus the two brackets.
    Out out(buf_, 2 + (size / 2) * (kIntRoom + 1));
    out.Char('[');
    const le::Reader bytes(static_cast<const uint8_t*>(data), size);
    // Reads little-endian int16 pairs and drops an odd last byte. For example, size 5 gives two
    // values, from bytes 0–1 and 2–3; the i + 1 < size test keeps each read inside data.
    for (size_t i = 0; i + 1 < size; i += 2) {
      const auto value = bytes.ReadUnchecked<int16_t>(i);
      if (i != 0) out.Char(',');
      out.Int(value);
      if (e != nullptr) e->values.push_back(value);
    }
    out.Char(']');
  }
  End();
  if (e != nullptr) e->subject = subject;
  Emit(e);
}

void Trace::Start(const char* subject, const void* data, size_t size) {
  if (!Active()) return;
  Event* e = Begin("start");
  Str("subject", subject);
  // The payload is treated as size raw bytes, so NULs and invalid UTF-8 in it come out escaped.
  Str("text", static_cast<const char*>(data), size);
  End();
  if (e != nullptr) {
    e->subject = subject;
    e->text.assign(static_cast<const char*>(data), size);
  }
  Emit(e);
}

void Trace::ReadyReply(const char* observer, int32_t command) {
  if (!Active()) return;
  Event* e = Begin("ready-reply");
  Str("observer", observer);
  Int("command", command);
  End();
  if (e != nullptr) {
    e->observer = observer;
    e->command = command;
  }
  Emit(e);
}

void Trace::Discard(const char* subject, int dropped) {
  if (!Active()) return;
  Event* e = Begin("discard");
  Str("subject", subject);
  Int("dropped", dropped);
  End();
  if (e != nullptr) {
    e->subject = subject;
    e->dropped = dropped;
  }
  Emit(e);
}

void Trace::Status(const char* call, OStatus status) {
  if (!Active()) return;
  Event* e = Begin("status");
  Str("call", call);
  Int("status", status);
  End();
  if (e != nullptr) {
    e->call = call;
    e->status = status;
  }
  Emit(e);
}

void Trace::Robot(const std::string& text) {
  if (!Active()) return;
  Event* e = Begin("robot");
  Str("text", text.data(), text.size());
  End();
  if (e != nullptr) e->text = text;
  Emit(e);
}

}  // namespace sim
