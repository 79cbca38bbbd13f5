/*
 * Reads a JSON listing into a tree of Value nodes, then copies the wanted fields of each
 * "lsarContents" entry into ListedMember records. Parser walks the text once from left to right
 * through one shared position, and a value that fails to parse ends the whole read.
 * ParseLsarListing builds the complete tree before it looks at an entry, so malformed text yields
 * no members. The member list counts only when the result is true, since a bad entry stops the
 * loop after earlier ones were stored.
 */
#include "archivers/lsar_listing.h"

#include <map>
#include <memory>

namespace kolbex::bundle {

namespace {

// Just enough JSON for lsar: objects, arrays, strings, numbers, literals.
struct Value {
  // Tells which of the fields below holds the value; the others keep their defaults.
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Value> items;
  std::map<std::string, Value> fields;
};

// Holds a view, not a copy, so the text must outlive the parser. The position is never reset, so
// one parser serves one Parse call.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  bool Parse(Value& out) {
    if (!ParseValue(out, 0)) return false;
    SkipBlanks();
    // Only blanks may follow the root value: "{} x" fails.
    return pos_ == text_.size();
  }

 private:
  static constexpr int kMaxDepth = 64;

  void SkipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\t')) {
      ++pos_;
    }
  }

  bool Consume(char c) {
    SkipBlanks();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool Literal(std::string_view word) {
    // pos_ never exceeds the size, so substr cannot throw; near the end it gives a shorter piece,
    // which compares unequal.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // The lead byte takes the top bits and each later byte six more: U+00E9 gives 0xC0 | 3 and 0x80
  // | 0x29, the bytes C3 A9.
  static void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool Hex4(uint32_t& cp) {
    if (pos_ + 4 > text_.size()) return false;
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_++];
      cp <<= 4;
      if (c >= '0' && c <= '9') {
        cp |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        cp |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        cp |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  bool ParseString(std::string& out) {
    if (!Consume('"')) return false;
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) return false;
      char e = text_[pos_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t cp = 0;
          if (!Hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && Literal("\\u")) {
            uint32_t low = 0;
            if (!Hex4(low)) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendUtf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  bool ParseValue(Value& v, int depth) {
    // Each nested array or object costs a stack frame, so the limit keeps deep input from
    // exhausting the stack. The root is depth 0, and depth 64 still passes.
    if (depth > kMaxDepth) return false;
    SkipBlanks();
    if (pos_ >= text_.size()) return false;
    char c = text_[pos_];
    if (c == '{') {
      ++pos_;
      v.kind = Value::Object;
      if (Consume('}')) return true;
      // A comma obliges the loop to read another pair, so a trailing comma fails.
      do {
        std::string key;
        Value item;
        if (!ParseString(key) || !Consume(':') || !ParseValue(item, depth + 1)) return false;
        // When a key is repeated, the last value wins.
        v.fields[key] = std::move(item);
      } while (Consume(','));
      return Consume('}');
    }
    if (c == '[') {
      ++pos_;
      v.kind = Value::Array;
      if (Consume(']')) return true;
      do {
        // The item is parsed in place. The reference stays valid because the nested call grows
        // only the item's own containers, not v.items.
        v.items.emplace_back();
        if (!ParseValue(v.items.back(), depth + 1)) return false;
      } while (Consume(','));
      return Consume(']');
    }
    if (c == '"') {
      v.kind = Value::String;
      return ParseString(v.text);
    }
    if (Literal("true")) {
      v.kind = Value::Bool;
      v.boolean = true;
      return true;
    }
    if (Literal("false")) {
      v.kind = Value::Bool;
      return true;
    }
    // A fresh Value already has kind Null, so nothing is set.
    if (Literal("null")) return true;
    size_t start = pos_;
    while (pos_ < text_.size() &&
           std::string_view("+-0123456789.eE").find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
    }
    if (pos_ == start) return false;
    v.kind = Value::Number;
    // stod throws on a run without a number, such as "-", and on one out of range, such as
    // "1e999"; both become a failed parse.
    try {
      v.number = std::stod(std::string(text_.substr(start, pos_ - start)));
    } catch (...) {
      return false;
    }
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

// Accepts a flag written as true or as a non-zero number. A missing key or any other kind counts
// as false.
bool Truthy(const std::map<std::string, Value>& fields, const char* key) {
  auto it = fields.find(key);
  if (it == fields.end()) return false;
  return (it->second.kind == Value::Bool && it->second.boolean) ||
         (it->second.kind == Value::Number && it->second.number != 0);
}

}  // namespace

bool ParseLsarListing(std::string_view json, std::vector<ListedMember>& members) {
  members.clear();
  Value root;
  if (!Parser(json).Parse(root) || root.kind != Value::Object) return false;
  auto contents = root.fields.find("lsarContents");
  if (contents == root.fields.end() || contents->second.kind != Value::Array) return false;
  for (const Value& entry : contents->second.items) {
    if (entry.kind != Value::Object) return false;
    ListedMember m;
    auto index = entry.fields.find("XADIndex");
    auto name = entry.fields.find("XADFileName");
    // The index is the one field an entry must have, and it is checked before the iterator is
    // used.
    if (index == entry.fields.end() || index->second.kind != Value::Number) return false;
    m.index = static_cast<int>(index->second.number);
    if (name != entry.fields.end() && name->second.kind == Value::String)
      m.name = name->second.text;
    m.isDirectory = Truthy(entry.fields, "XADIsDirectory");
    m.isLink = Truthy(entry.fields, "XADIsLink");
    auto size = entry.fields.find("XADFileSize");
    // A missing or negative size leaves sizeKnown false, which keeps "unknown" apart from a real
    // size of 0.
    if (size != entry.fields.end() && size->second.kind == Value::Number &&
        size->second.number >= 0) {
      m.sizeKnown = true;
      m.size = static_cast<uint64_t>(size->second.number);
    }
    members.push_back(std::move(m));
  }
  return true;
}

}  // namespace kolbex::bundle
