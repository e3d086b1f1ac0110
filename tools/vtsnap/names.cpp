#include "names.h"

#include <cctype>
#include <vector>

namespace {

const char *primitiveName(char code) {
  switch (code) {
  case 'B':
    return "byte";
  case 'C':
    return "char";
  case 'D':
    return "double";
  case 'F':
    return "float";
  case 'I':
    return "int";
  case 'J':
    return "long";
  case 'S':
    return "short";
  case 'Z':
    return "boolean";
  case 'V':
    return "void";
  default:
    return nullptr;
  }
}

// One field type at at; false when the text is not one.
bool parseType(const std::string &s, size_t &at, std::string &out) {
  size_t dims = 0;
  while (at < s.size() && s[at] == '[')
    ++dims, ++at;
  if (at >= s.size())
    return false;
  if (s[at] == 'L') {
    size_t end = s.find(';', at);
    if (end == std::string::npos || end == at + 1)
      return false;
    std::string name = s.substr(at + 1, end - at - 1);
    size_t slash = name.rfind('/');
    out = readableClassName(slash == std::string::npos ? name : name.substr(slash + 1));
    at = end + 1;
  } else {
    const char *p = primitiveName(s[at]);
    if (p == nullptr || s[at] == 'V')
      return false;
    out = p;
    ++at;
  }
  for (size_t i = 0; i < dims; ++i)
    out += "[]";
  return true;
}

// "0x" and hex digits up to the end.
bool isHiddenSuffix(const std::string &s, size_t at) {
  if (s.compare(at, 2, "0x") != 0 || at + 2 == s.size())
    return false;
  for (size_t i = at + 2; i < s.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(s[i])))
      return false;
  return true;
}

}  // namespace

std::string readableClassName(const std::string &class_name) {
  std::string out = class_name;
  for (size_t i = 1; i + 1 < out.size(); ++i) {
    char next = out[i + 1];
    bool letter = (next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z') || next == '_';
    if (out[i] == '$' && out[i - 1] != '$' && out[i - 1] != '.' && letter)
      out[i] = '.';
  }
  return out;
}

std::string readableParameters(const std::string &signature) {
  if (signature.empty() || signature[0] != '(')
    return signature;
  std::string out = "(";
  size_t at = 1;
  while (at < signature.size() && signature[at] != ')') {
    std::string type;
    if (!parseType(signature, at, type))
      return signature;
    if (out.size() > 1)
      out += ", ";
    out += type;
  }
  if (at >= signature.size())
    return signature;
  return out + ")";
}

ReadableMethod readableMethod(const std::string &class_name, const std::string &method_name,
                              const std::string &signature) {
  ReadableMethod r;
  // Only "Outer$Inner" in the class's own part turns into a dot; the
  // package is cut off first so that a "$" there stays.
  size_t dot = class_name.rfind('.');
  // A hidden class (a lambda's) is named by the VM "Main$$Lambda$14.0x1":
  // its address belongs to the class, not the class to the package.
  if (dot != std::string::npos && dot > 0 && isHiddenSuffix(class_name, dot + 1))
    dot = class_name.rfind('.', dot - 1);
  std::string simple = class_name;
  if (dot != std::string::npos) {
    r.package = class_name.substr(0, dot);
    simple = class_name.substr(dot + 1);
  }
  r.local = readableClassName(simple) + "." + method_name + readableParameters(signature);
  return r;
}

std::string fitToWidth(const ReadableMethod &name, size_t width) {
  std::string full = name.full();
  if (full.size() <= width)
    return full;

  std::vector<std::string> parts;
  for (size_t at = 0; !name.package.empty();) {
    size_t dot = name.package.find('.', at);
    parts.push_back(name.package.substr(at, dot == std::string::npos ? std::string::npos : dot - at));
    if (dot == std::string::npos)
      break;
    at = dot + 1;
  }
  // Middle ones left to right, then the last, then the first.
  std::vector<size_t> order;
  for (size_t i = 1; i + 1 < parts.size(); ++i)
    order.push_back(i);
  if (parts.size() > 1)
    order.push_back(parts.size() - 1);
  if (!parts.empty())
    order.push_back(0);

  auto joined = [&]() {
    std::string s;
    for (const std::string &p : parts)
      s += p + ".";
    return s + name.local;
  };
  std::string text = full;
  for (size_t i : order) {
    if (parts[i].size() > 1)
      parts[i].resize(1);
    text = joined();
    if (text.size() <= width)
      return text;
  }
  // Then the parameters give way from their end, then the middle.
  size_t paren = text.find('(');
  if (paren != std::string::npos && width >= paren + 4)
    return text.substr(0, width - 3) + "..)";
  if (width < 4)
    return text.substr(0, width);
  size_t keep = width - 2, head = keep / 2, tail = keep - head;
  return text.substr(0, head) + ".." + text.substr(text.size() - tail);
}
