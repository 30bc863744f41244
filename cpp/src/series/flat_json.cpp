/*
 * Turns a flat object into JSON text and back, and hands out entries by type. Writing walks the
 * map once, appending to a single string. Reading moves one cursor through the text: the parsing
 * methods share it, and each leaves it just past what it consumed. An error on either path throws,
 * so a caller gets a complete result or none.
 */
#include "flat_json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace tavori::series::json {

namespace {

void write_string(std::string& out, const std::string& s) {
  out += '"';
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        // The cast matters where char is signed: byte 0xC3 of a UTF-8 sequence would be -61 there,
        // pass as below 0x20 and be escaped.
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void write_number(std::string& out, double v) {
  // to_chars would write "inf" or "nan" here, which JSON does not have.
  if (!std::isfinite(v)) throw std::invalid_argument("a JSON number must be finite");
  char buf[64];
  // The shortest form of a double takes at most 24 characters, so the buffer cannot run out and
  // r.ec needs no check. The result has no terminating zero, hence the append up to r.ptr.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

class Reader {
 public:
  Reader(std::string_view text, const std::string& what) : s_(text), what_(what) {}

  Object object() {
    Object out;
    expect('{');
    skip();
    if (peek() == '}') {
      ++i_;
    } else {
      for (;;) {
        skip();
        std::string key = string();
        skip();
        expect(':');
        skip();
        // Checked before the value is parsed, so the offset reported is where the second value
        // starts: 11 for {"a":1,"a":2}.
        if (out.count(key)) fail("repeated key '" + key + "'");
        out.emplace(std::move(key), value());
        skip();
        // After a comma the loop goes straight back to string(), so a trailing comma as in
        // {"a":1,} fails on the missing quote.
        if (peek() == ',') {
          ++i_;
          continue;
        }
        expect('}');
        break;
      }
    }
    skip();
    if (i_ != s_.size()) fail("text after the object");
    return out;
  }

 private:
  [[noreturn]] void fail(const std::string& msg) const {
    throw std::invalid_argument(what_ + ": " + msg + " at offset " + std::to_string(i_));
  }
  // The zero at the end of the text equals no character the parser looks for, so expect() also
  // reports text that stops early.
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  void skip() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
  }
  void expect(char c) {
    if (peek() != c) fail(std::string("expected '") + c + "'");
    ++i_;
  }
  // Moves the cursor only on a match, so value() can try one word after another. substr clips at
  // the end of the text, so a cut-off word compares unequal.
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  std::string string() {
    expect('"');
    std::string out;
    while (i_ < s_.size() && s_[i_] != '"') {
      char c = s_[i_++];
      if (c == '\\') {
        if (i_ >= s_.size()) fail("unfinished escape");
        const char e = s_[i_++];
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'u': {
            if (i_ + 4 > s_.size()) fail("short \\u escape");
            unsigned code = 0;
            const auto r = std::from_chars(s_.data() + i_, s_.data() + i_ + 4, code, 16);
            // The pointer test demands four hex digits: "00g1" stops after two. Codes up to 0x7f
            // are a single byte in UTF-8, so the cast is exact; the escapes write_string makes all
            // lie below 0x20.
            if (r.ptr != s_.data() + i_ + 4 || code > 0x7f) fail("only ASCII \\u escapes are read");
            out += static_cast<char>(code);
            i_ += 4;
            break;
          }
          default: fail("unknown escape");
        }
      } else {
        out += c;
      }
    }
    // The loop also stops at the end of the text; this is what rejects an unclosed string.
    expect('"');
    return out;
  }

  double number() {
    double v = 0.0;
    const auto r = std::from_chars(s_.data() + i_, s_.data() + s_.size(), v);
    // from_chars takes no leading whitespace, so callers skip() first. A number out of a double's
    // range, such as 1e999, sets r.ec and fails too.
    if (r.ec != std::errc() || r.ptr == s_.data() + i_) fail("expected a number");
    i_ = static_cast<std::size_t>(r.ptr - s_.data());
    return v;
  }

  Value value() {
    const char c = peek();
    if (c == '"') return string();
    if (literal("true")) return true;
    if (literal("false")) return false;
    if (c == '[') {
      ++i_;
      std::vector<double> out;
      skip();
      // Only an array with nothing in it may close here; after a comma number() must succeed, so
      // [1,] is rejected.
      if (peek() == ']') {
        ++i_;
        return out;
      }
      for (;;) {
        skip();
        out.push_back(number());
        skip();
        if (peek() == ',') {
          ++i_;
          continue;
        }
        expect(']');
        return out;
      }
    }
    return number();
  }

  std::string_view s_;
  const std::string& what_;
  std::size_t i_ = 0;
};

// The last return stands for the one alternative of Value not tested above; a new alternative
// needs its own branch, or its errors would speak of an array.
template <class T>
constexpr const char* type_word() {
  if constexpr (std::is_same_v<T, std::string>) return "a string";
  if constexpr (std::is_same_v<T, double>) return "a number";
  if constexpr (std::is_same_v<T, bool>) return "true or false";
  return "an array of numbers";
}

}  // namespace

std::string write(const Object& object) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : object) {
    if (!first) out += ", ";
    first = false;
    write_string(out, key);
    out += ": ";
    std::visit(
        [&out](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) {
            write_string(out, v);
          } else if constexpr (std::is_same_v<T, bool>) {
            out += v ? "true" : "false";
          } else if constexpr (std::is_same_v<T, double>) {
            write_number(out, v);
          } else {
            out += '[';
            for (std::size_t i = 0; i < v.size(); ++i) {
              if (i) out += ", ";
              write_number(out, v[i]);
            }
            out += ']';
          }
        },
        value);
  }
  return out + "}";
}

// The reader only borrows text and what for this call; the returned object owns its strings.
Object read(std::string_view text, const std::string& what) { return Reader(text, what).object(); }

// Nothing is converted: the entry must hold exactly T. The reference points into object, so it is
// good only while that entry exists.
template <class T>
const T& get(const Object& object, const std::string& key, const std::string& what) {
  const auto it = object.find(key);
  if (it == object.end()) throw std::invalid_argument(what + ": missing entry '" + key + "'");
  const T* v = std::get_if<T>(&it->second);
  if (!v) throw std::invalid_argument(what + ": entry '" + key + "' must be " + type_word<T>());
  return *v;
}

// The template's body is visible only here, so other sources can link against just these four
// types, one for each alternative of Value.
template const std::string& get<std::string>(const Object&, const std::string&, const std::string&);
template const double& get<double>(const Object&, const std::string&, const std::string&);
template const bool& get<bool>(const Object&, const std::string&, const std::string&);
template const std::vector<double>& get<std::vector<double>>(const Object&, const std::string&, const std::string&);

}  // namespace tavori::series::json
