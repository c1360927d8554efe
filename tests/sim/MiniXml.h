// A strict little XML reader for the tests of the SVG output: it accepts only
// well-formed documents (one root, balanced tags, quoted attributes, known
// entities, no raw '<' or '&' in text) and keeps each element's name,
// attributes, text and parent, so a test can find panels and lines.
#pragma once

#include <cctype>
#include <map>
#include <string>
#include <vector>

namespace minixml {

// Elements are stored in document order, so a parent always has a lower index than its children. A
// parent of -1 marks the root.
struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;  // character data directly inside, entities kept as written
  int parent = -1;

  // A missing key gives an empty string, so a caller cannot tell an absent attribute from an empty
  // one.
  std::string Attr(const std::string& key) const {
    const auto it = attributes.find(key);
    return it == attributes.end() ? std::string() : it->second;
  }
};

// All parsing happens in the constructor. elements() keeps whatever was stored before a failure.
class Document {
 public:
  // Parses `xml`; on failure error() says where and why.
  explicit Document(const std::string& xml) : s_(xml) { ok_ = Parse(); }
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  const std::vector<Element>& elements() const { return elements_; }

  // Follows parent links upward from `element` and is true only for a strict ancestor, so no
  // element is Inside itself. `element` must be a valid index.
  bool Inside(int element, int ancestor) const {
    for (int e = elements_[static_cast<size_t>(element)].parent; e >= 0; e = elements_[static_cast<size_t>(e)].parent) {
      if (e == ancestor) return true;
    }
    return false;
  }

 private:
  // Records the byte offset reached when the failure was found. It returns false so that callers
  // can write return Fail(...).
  bool Fail(const std::string& why) {
    error_ = "at byte " + std::to_string(i_) + ": " + why;
    return false;
  }
  // Bytes at 0x80 and above pass, so UTF-8 names are accepted byte by byte.
  static bool NameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == ':' || c == '.' ||
           static_cast<unsigned char>(c) >= 0x80;
  }
  // Takes the longest run of name bytes from i_. An empty run, or one starting with a digit or '-'
  // such as "2a" or "-x", fails.
  bool Name(std::string* out) {
    const size_t start = i_;
    while (i_ < s_.size() && NameChar(s_[i_])) ++i_;
    if (i_ == start || std::isdigit(static_cast<unsigned char>(s_[start])) || s_[start] == '-') {
      return Fail("bad name");
    }
    *out = s_.substr(start, i_ - start);
    return true;
  }
  void Blanks() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  // An entity reference at i_ ('&' ... ';').
  bool Entity() {
    // The ';' must come within 10 bytes of the '&'. A stray '&' therefore fails here instead of
    // pairing with a distant ';'. Any "#..." with at least one byte after '#' is accepted without
    // checking its digits.
    const size_t end = s_.find(';', i_);
    if (end == std::string::npos || end - i_ > 10) return Fail("unterminated entity");
    const std::string ref = s_.substr(i_ + 1, end - i_ - 1);
    static const char* const kNamed[] = {"amp", "lt", "gt", "quot", "apos"};
    bool known = false;
    for (const char* n : kNamed) known = known || ref == n;
    if (!known && (ref.size() < 2 || ref[0] != '#')) return Fail("unknown entity &" + ref + ";");
    i_ = end + 1;
    return true;
  }
  // Consumes character data up to the next '<'. current is -1 outside every element, and there
  // only whitespace is allowed. Entities are copied raw, so "&amp;" stays five bytes.
  bool Text(int current) {
    while (i_ < s_.size() && s_[i_] != '<') {
      const char c = s_[i_];
      if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\r' && c != '\t') return Fail("control byte");
      if (current < 0 && !std::isspace(static_cast<unsigned char>(c))) return Fail("text outside the root");
      if (c == '&') {
        const size_t at = i_;
        if (!Entity()) return false;
        if (current >= 0) elements_[static_cast<size_t>(current)].text += s_.substr(at, i_ - at);
        continue;
      }
      if (current >= 0) elements_[static_cast<size_t>(current)].text += c;
      ++i_;
    }
    return true;
  }
  bool Parse() {
    // A declaration is recognised only at byte 0 and is skipped whole, without checking its
    // content.
    if (s_.compare(0, 5, "<?xml") == 0) {
      const size_t end = s_.find("?>");
      if (end == std::string::npos) return Fail("unterminated declaration");
      i_ = end + 2;
    }
    // Holds the indexes of elements still waiting for their end tag, innermost last.
    std::vector<int> open;
    int roots = 0;
    while (i_ < s_.size()) {
      // Reads text before each piece of markup. If the text runs to the end, the loop stops and
      // the checks after it decide the result.
      if (!Text(open.empty() ? -1 : open.back())) return false;
      if (i_ >= s_.size()) break;
      // Comments are skipped anywhere, including outside the root.
      if (s_.compare(i_, 4, "<!--") == 0) {
        const size_t end = s_.find("-->", i_);
        if (end == std::string::npos) return Fail("unterminated comment");
        i_ = end + 3;
        continue;
      }
      // An end tag must name the innermost open element. Blanks are allowed before its '>'.
      if (s_.compare(i_, 2, "</") == 0) {
        i_ += 2;
        std::string name;
        if (!Name(&name)) return false;
        Blanks();
        if (i_ >= s_.size() || s_[i_] != '>') return Fail("bad end tag");
        ++i_;
        if (open.empty() || elements_[static_cast<size_t>(open.back())].name != name) {
          return Fail("end tag </" + name + "> does not match");
        }
        open.pop_back();
        continue;
      }
      // Anything else after '<' is read as a start tag. So "<!DOCTYPE" or "<?pi" fails as a bad
      // name, because '!' and '?' are not name bytes.
      ++i_;  // '<'
      Element e;
      if (!Name(&e.name)) return false;
      e.parent = open.empty() ? -1 : open.back();
      if (open.empty() && ++roots > 1) return Fail("more than one root element");
      bool selfClosing = false;
      while (true) {
        // before lets the check below demand a blank before each attribute, so "<a b='1'c='2'>"
        // fails.
        const size_t before = i_;
        Blanks();
        if (i_ >= s_.size()) return Fail("unterminated tag");
        if (s_[i_] == '>') {
          ++i_;
          break;
        }
        if (s_.compare(i_, 2, "/>") == 0) {
          i_ += 2;
          selfClosing = true;
          break;
        }
        if (i_ == before) return Fail("no blank before an attribute");
        std::string key;
        if (!Name(&key)) return false;
        Blanks();
        if (i_ >= s_.size() || s_[i_] != '=') return Fail("attribute " + key + " without a value");
        ++i_;
        Blanks();
        // Either quote kind may open a value. The value ends only at the same kind, so the other
        // may appear inside.
        if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\'')) return Fail("unquoted attribute " + key);
        const char quote = s_[i_++];
        std::string value;
        while (i_ < s_.size() && s_[i_] != quote) {
          if (s_[i_] == '<') return Fail("'<' in attribute " + key);
          if (s_[i_] == '&') {
            const size_t at = i_;
            if (!Entity()) return false;
            value += s_.substr(at, i_ - at);
            continue;
          }
          value += s_[i_++];
        }
        if (i_ >= s_.size()) return Fail("unterminated attribute " + key);
        ++i_;
        // emplace refuses a key that is already present, which catches a repeated attribute.
        if (!e.attributes.emplace(key, value).second) return Fail("attribute " + key + " twice");
      }
      // An element is stored only once its whole start tag has parsed. Self-closing elements never
      // enter open.
      elements_.push_back(std::move(e));
      if (!selfClosing) open.push_back(static_cast<int>(elements_.size() - 1));
    }
    if (!open.empty()) return Fail("<" + elements_[static_cast<size_t>(open.back())].name + "> not closed");
    // roots is 0 when the input held only whitespace, comments or a declaration.
    if (roots != 1) return Fail("no root element");
    return true;
  }

  const std::string s_;
  size_t i_ = 0;
  bool ok_ = false;
  std::string error_;
  std::vector<Element> elements_;
};

}  // namespace minixml
