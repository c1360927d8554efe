// An SVG picture's elements in document order, as tinyxml2 parses it, each
// with its attributes, its text and its parent, so that the plot's checks
// can find panels and lines.
#pragma once

#include <tinyxml2.h>

#include <map>
#include <string>
#include <vector>

namespace xmltree {

struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;  // character data directly inside
  int parent = -1;

  std::string Attr(const std::string& key) const {
    const auto it = attributes.find(key);
    return it == attributes.end() ? std::string() : it->second;
  }
};

class Document {
 public:
  // Parses `xml`; a document that is not well-formed leaves no elements and
  // error() says why.
  explicit Document(const std::string& xml) {
    tinyxml2::XMLDocument doc;
    ok_ = doc.Parse(xml.c_str(), xml.size()) == tinyxml2::XML_SUCCESS;
    if (!ok_) {
      error_ = doc.ErrorStr();
      return;
    }
    Add(doc.RootElement(), -1);
  }
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  const std::vector<Element>& elements() const { return elements_; }

 private:
  void Add(const tinyxml2::XMLElement* e, int parent) {
    Element out;
    out.name = e->Name();
    out.parent = parent;
    for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a != nullptr; a = a->Next()) {
      out.attributes[a->Name()] = a->Value();
    }
    for (const tinyxml2::XMLNode* n = e->FirstChild(); n != nullptr; n = n->NextSibling()) {
      if (n->ToText() != nullptr) out.text += n->Value();
    }
    elements_.push_back(std::move(out));
    const int self = static_cast<int>(elements_.size() - 1);
    for (const tinyxml2::XMLElement* c = e->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
      Add(c, self);
    }
  }

  bool ok_ = false;
  std::string error_;
  std::vector<Element> elements_;
};

}  // namespace xmltree
