/*
 * Turns a recorded transient and its metadata into a JSON document on disk and back, and combines
 * the fits of several recordings into one first-order model. Saving checks the texts and series
 * and builds the whole document in memory before it touches the disk; it then creates a file under
 * an unused name or replaces the given path through a temporary file. Loading checks the size, the
 * byte-order mark and the nesting before the parser runs, then pulls typed values out of the
 * parsed tree. Both directions apply the same test to the four series. Inner helpers report plain
 * causes or error codes, which the outer functions turn into ArchiveError with the path in the
 * message.
 */
#include "app/core/archive.hpp"

#include "app/core/home_folder.hpp"
#include "app/core/identifier.hpp"
#include "app/core/log.hpp"
#include "app/core/number_text.hpp"

#include <rapidjson/document.h>
#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numeric>
#include <random>
#include <string_view>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace varnolo {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("varnolo.archive"); }

// Text files follow the platform's line-break convention.
#ifdef _WIN32
constexpr std::string_view kNewline = "\r\n";
#else
constexpr std::string_view kNewline = "\n";
#endif

// Archives beyond this size are refused before they are read: a day of one-second samples takes
// about 7 MB, and the parsed document needs up to eight times the file's size.
constexpr std::uintmax_t kMaxArchiveBytes = 64u << 20;
// An archive nests three levels deep; deeper documents are refused before they are parsed.
constexpr std::size_t kMaxNesting = 32;

// ---------------------------------------------------------------------------------------------
// Paths and texts

fs::path path_from_utf8(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

// u8string() yields char8_t text, which does not convert to std::string, so the bytes are copied
// one by one. The result is UTF-8 whatever encoding the platform uses for its paths.
std::string utf8_from_path(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code = lead & 0x07u;
    } else {
      // Reached for the leads 0x80 to 0xC1 and those above 0xF4: stray continuation bytes, leads
      // that could only start an overlong two-byte form, and leads beyond the code range.
      return false;
    }
    // `i` is below the size here, so the subtraction cannot wrap. A sequence cut off by the end of
    // the text is refused before its missing bytes would be read.
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0u) != 0x80u) return false;
      // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and then
      // 0x20AC.
      code = (code << 6) | (next & 0x3Fu);
    }
    // Indexed by sequence length: the smallest code point that needs that many bytes. E0 80 AF
    // decodes to 0x2F, which is below 0x800 at length 3, and is refused as overlong.
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

// The two platforms' calls take their arguments in opposite order and signal failure differently,
// by a nonzero code on Windows and a null pointer elsewhere. Both fill the caller's own struct, so
// concurrent calls do not share a static buffer as they would with std::localtime.
std::tm local_time(std::time_t seconds) {
  std::tm local{};
#ifdef _WIN32
  if (localtime_s(&local, &seconds) != 0) throw ArchiveError("Cannot convert the clock to local time");
#else
  if (localtime_r(&seconds, &local) == nullptr) throw ArchiveError("Cannot convert the clock to local time");
#endif
  return local;
}

std::string format_local(std::time_t seconds, const char* format) {
  const std::tm local = local_time(seconds);
  // strftime returns 0 when the result does not fit, which would give an empty text here. The two
  // formats used in this file need 19 and 15 characters for a four-digit year; a longer format
  // must stay below 64.
  char buffer[64];
  const std::size_t length = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, length);
}

// ---------------------------------------------------------------------------------------------
// Writing

// A JSON string: quotation mark, backslash and control characters escaped, everything else as is.
void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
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
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Standard JSON has no form for NaN or the infinities. They are written as bare words, which
// parse_exactly accepts through kParseNanAndInfFlag, so a gap in a recording survives a save and a
// load.
void append_json_number(std::string& out, double value) {
  if (std::isnan(value))
    out += "NaN";
  else if (std::isinf(value))
    out += value > 0 ? "Infinity" : "-Infinity";
  else
    out += number_text(value);
}

// The document's fixed layout: two spaces per level, one member or element per line, no line
// break after the last closing brace.
class DocumentText {
 public:
  // The root object is opened here and closed by finish(), so members can be added at once.
  // `reserve` only spares reallocations; the text grows past it when needed.
  explicit DocumentText(std::size_t reserve) {
    _text.reserve(reserve);
    open('{');
  }

  void text(std::string_view key, std::string_view value) {
    member(key);
    append_json_string(_text, value);
  }
  void number(std::string_view key, double value) {
    member(key);
    append_json_number(_text, value);
  }
  void integer(std::string_view key, std::size_t value) {
    member(key);
    _text += std::to_string(value);
  }
  void series(std::string_view key, std::span<const double> values) {
    member(key);
    open('[');
    for (const double v : values) {
      element();
      append_json_number(_text, v);
    }
    close(']');
  }
  void begin_object(std::string_view key) {
    member(key);
    open('{');
  }
  void end_object() { close('}'); }

  // Closes the root object and moves the text out, so the builder must not be used afterwards.
  // Each begin_object() needs its end_object() before this call, or the brace would close the
  // inner object instead of the root.
  std::string finish() {
    close('}');
    return std::move(_text);
  }

 private:
  void open(char bracket) {
    _text += bracket;
    _first = true;
    ++_level;
  }
  // An empty array or object closes on the line where it opened.
  void close(char bracket) {
    // The level drops before the line break, so the closing bracket lines up with the line that
    // opened it.
    --_level;
    if (!_first) new_line();
    // The container just closed is itself an element of its parent, so the next sibling needs a
    // comma. This is why one flag serves all levels without a stack.
    _first = false;
    _text += bracket;
  }
  void element() {
    // The comma is written when the next element starts, not after the previous one, so the last
    // element never has a trailing comma.
    if (!_first) _text += ',';
    _first = false;
    new_line();
  }
  void member(std::string_view key) {
    element();
    append_json_string(_text, key);
    _text += ": ";
  }
  void new_line() {
    _text += kNewline;
    // Root members stand at level 1 and get two spaces; the values of a series inside "data" stand
    // at level 3 and get six.
    _text.append(2 * _level, ' ');
  }

  std::string _text;
  // The number of brackets currently open.
  std::size_t _level = 0;
  // Whether the innermost open bracket is still empty; it decides both the comma in element() and
  // the line break in close().
  bool _first = true;
};

std::string archive_document(const TransientData& data, const std::string& loop_name, const std::string& description,
                             const std::string& conditions, const std::optional<ProcessModel>& model,
                             const std::string& timestamp) {
  const std::size_t values = data.time.size() + data.pv.size() + data.sp.size() + data.co.size();
  // An estimate, not a limit: 512 bytes for the metadata and 32 for each value with its comma,
  // line break and indentation. A recording of 3600 samples has 14400 values and reserves 461312
  // bytes.
  DocumentText doc(512 + 32 * values);
  doc.integer("version", 1);
  doc.text("loop_name", loop_name);
  doc.text("description", description);
  doc.text("conditions", conditions);
  doc.text("timestamp", timestamp);
  doc.text("transient_type", enum_value(data.transient_type));
  doc.integer("points", data.time.size());
  // front() and back() are undefined on an empty vector, and a single sample spans no time, so
  // both cases store 0.
  if (data.time.size() > 1)
    doc.number("duration_s", data.time.back() - data.time.front());
  else
    doc.integer("duration_s", 0);
  doc.begin_object("data");
  doc.series("time", data.time);
  doc.series("pv", data.pv);
  doc.series("sp", data.sp);
  doc.series("co", data.co);
  doc.end_object();
  if (model) {
    doc.begin_object("model");
    doc.number("K", model->K);
    doc.number("T1", model->T1);
    doc.number("T2", model->T2);
    doc.number("tau", model->tau);
    doc.text("object_type", enum_value(model->object_type));
    doc.end_object();
  }
  return doc.finish();
}

// The "x" in the mode makes creation exclusive: when the name is taken the call fails with EEXIST
// instead of truncating that file. Test and creation are one step, so two processes cannot both
// obtain the same name, and both writers below depend on that. The "b" keeps the line breaks of
// kNewline as they are; text mode on Windows would add a second carriage return.
std::FILE* open_new_file(const fs::path& path) {
#ifdef _WIN32
  return _wfopen(path.c_str(), L"wbx");
#else
  return std::fopen(path.c_str(), "wbx");
#endif
}

ArchiveError write_error(const std::string& shown_path, const std::string& cause) {
  return ArchiveError("Cannot write archive '" + shown_path + "': " + cause);
}

// errno values belong to the generic category. The system category would read the same number as a
// Windows error code on that platform and give an unrelated message.
std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Writes `text` to `file`, flushed to the disk, and closes it; 0, or the errno of the first failure.
int write_and_close(std::FILE* file, std::string_view text) {
  // fwrite may only fill the stream's buffer, so a full disk can first show at the flush. The
  // flush hands the bytes to the operating system, and fsync below hands them on to the device.
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
  // errno is taken at once, before a later library call can overwrite it.
  int error = written ? 0 : errno;
#ifndef _WIN32
  if (written && ::fsync(::fileno(file)) != 0) written = false, error = errno;
#endif
  // fclose runs on every path, since it releases the handle even after a failure. Its own error
  // counts only when all earlier steps succeeded, which keeps the first cause.
  if (std::fclose(file) != 0 && written) written = false, error = errno;
  // A failure that left errno at 0 is reported as EIO, because the callers take 0 for success.
  return written ? 0 : (error != 0 ? error : EIO);
}

// Writes `text` to a new file beside `target` and renames it over `target` once it is complete and
// flushed; on failure the temporary file is removed and `target` is left as it was.
void replace_file(const fs::path& target, std::string_view text, const std::string& shown_path) {
  std::random_device entropy;
  fs::path temporary;
  std::FILE* file = nullptr;
  // Only a name collision is worth another random suffix; an error such as a missing permission
  // would recur, so the loop stops at once. `file` is non-null afterwards only if this call
  // created the temporary file.
  for (int attempt = 0; attempt < 100 && file == nullptr; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(entropy()));
    temporary = target;
    // += extends the file name itself, giving for example "run.json.0badf00d.tmp", where /= would
    // descend into a folder. The temporary file thus shares the target's folder and file system,
    // which the rename needs.
    temporary += suffix;
    file = open_new_file(temporary);
    if (file == nullptr && errno != EEXIST) break;
  }
  if (file == nullptr) throw write_error(shown_path, errno_text(errno));

  const int error = write_and_close(file, text);
  std::error_code ec;
  // The file is already closed here, since Windows does not normally rename a file that is still
  // open. The target is not touched before this line.
  if (error == 0) fs::rename(temporary, target, ec);
  if (error != 0 || ec) {
    // The result of the clean-up is dropped so that the message names the original cause.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw write_error(shown_path, error != 0 ? errno_text(error) : ec.message());
  }
}

// Writes `text` to a file of a name that no file has yet: `stem` + ".json" in `folder`, else with a
// counter, `stem` + "_2.json", "_3.json" and so on. An existing file is never replaced; a file that
// fails part-way is removed. Returns the path written, as UTF-8 text.
std::string write_new_file(const fs::path& folder, const std::string& stem, std::string_view text) {
  constexpr int kMaxCounter = 10000;
  // Counter 1 means the plain name, so the second name tried ends in "_2" and the last in
  // "_10000".
  for (int counter = 1; counter <= kMaxCounter; ++counter) {
    const std::string name = counter == 1 ? stem + ".json" : stem + "_" + std::to_string(counter) + ".json";
    const fs::path target = folder / path_from_utf8(name);
    const std::string shown_path = utf8_from_path(target);
    std::FILE* file = open_new_file(target);
    if (file == nullptr) {
      // Opening the file is the test for a free name; a separate existence check would leave a gap
      // in which another process could take it. Other errors would not go away with a new name and
      // end the search.
      if (errno == EEXIST) continue;
      throw write_error(shown_path, errno_text(errno));
    }
    if (const int error = write_and_close(file, text); error != 0) {
      std::error_code ignored;
      // Removing the target is right here because this call has just created it; it cannot be a
      // file that was there before.
      fs::remove(target, ignored);
      throw write_error(shown_path, errno_text(error));
    }
    return shown_path;
  }
  throw write_error(utf8_from_path(folder / path_from_utf8(stem + ".json")),
                    "every name up to the counter " + std::to_string(kMaxCounter) + " is taken");
}

// Why the four series cannot form one recorded transient: they differ in length, or the times do not
// increase from sample to sample. Empty when they can.
std::string series_fault(const TransientData& data) {
  // Save and load both read an empty result as "no fault", so each new check must return a
  // non-empty text.
  const std::size_t n = data.time.size();
  if (data.pv.size() != n || data.sp.size() != n || data.co.size() != n)
    return "the series differ in length (time " + std::to_string(n) + ", pv " + std::to_string(data.pv.size()) +
           ", sp " + std::to_string(data.sp.size()) + ", co " + std::to_string(data.co.size()) + ")";
  // The negated comparison refuses equal times and also NaN, for which every comparison is false:
  // times 0, NaN fail at sample 1. With zero or one sample the loop does not run, so such series
  // pass when their lengths agree.
  for (std::size_t i = 1; i < n; ++i)
    if (!(data.time[i] > data.time[i - 1]))
      return "the times do not increase: sample " + std::to_string(i) + " at " + number_text(data.time[i]) +
             " s follows " + number_text(data.time[i - 1]) + " s";
  return {};
}

// ---------------------------------------------------------------------------------------------
// Reading

std::string read_file(const fs::path& path, const std::string& shown_path) {
  const auto fail = [&](const std::string& cause) {
    return ArchiveError("Cannot read archive '" + shown_path + "': " + cause);
  };
  std::error_code ec;
  // The size is asked for before the buffer is allocated, so an oversized file costs no memory. A
  // missing file or a folder normally fails here too.
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) throw fail(ec.message());
  if (size > kMaxArchiveBytes) throw fail("the file is larger than " + std::to_string(kMaxArchiveBytes >> 20) + " MiB");
  std::ifstream stream(path, std::ios::binary);
  if (!stream) throw fail("the file cannot be opened");
  std::string content(static_cast<std::size_t>(size), '\0');
  stream.read(content.data(), static_cast<std::streamsize>(content.size()));
  // Fewer bytes than announced mean a read error or a file that shrank since its size was taken.
  // Bytes appended in the meantime are not read.
  if (static_cast<std::uintmax_t>(stream.gcount()) != size) throw fail("the file cannot be read");
  return content;
}

// The deepest nesting of arrays and objects in a JSON text, strings skipped.
std::size_t nesting_depth(std::string_view text) {
  // The text has not been parsed yet and may be malformed. Brackets are only counted, not matched
  // by kind, so "[}" passes as balanced and is left to the parser to report.
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      // A character after a backslash never ends the string. In "a\"[" the inner quotation mark is
      // skipped and the bracket stays part of the text.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Guarded by depth > 0 because a surplus closing bracket would otherwise wrap the unsigned
      // counter to a huge depth.
      --depth;
    }
  }
  return deepest;
}

// The value of a JSON number's text (or of NaN, Inf, Infinity, each with an optional minus), rounded
// to the nearest double; none when its magnitude is too large for a double. Magnitudes too small
// for one read as zero of their sign.
std::optional<double> number_value(std::string_view text) {
  const bool minus = text.starts_with('-');
  const std::string_view unsigned_text = minus ? text.substr(1) : text;
  // NaN is returned without regard to the minus, while the infinities below keep their sign.
  if (unsigned_text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (unsigned_text == "Inf" || unsigned_text == "Infinity")
    return minus ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  double value = 0.0;
  const char* const end = text.data() + text.size();
  // from_chars does not depend on the locale, so a decimal comma in the user's settings has no
  // effect. It receives the text with its minus. It reports overflow and underflow by the same
  // error and leaves `value` unchanged in both cases.
  const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    // Out of range either way: the decimal exponent of the first significant digit tells which.
    const std::size_t exponent_mark = unsigned_text.find_first_of("eE");
    const std::string_view mantissa = unsigned_text.substr(0, exponent_mark);
    // Without a point, find gives npos and min turns it into the mantissa's length, as if the
    // point followed the last digit.
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) return minus ? -0.0 : 0.0;
    // Counts digits up to the point when the first significant digit stands before it, or minus
    // the zeros between point and digit otherwise. "1e400" gives 1 + 400 = 401 and is too large;
    // "0.001e-400" gives -2 - 400 = -402 and reads as zero.
    long long magnitude =
        first < point ? static_cast<long long>(point - first) : -static_cast<long long>(first - point - 1);
    if (exponent_mark != std::string_view::npos) {
      std::string_view exponent = unsigned_text.substr(exponent_mark + 1);
      const bool negative = exponent.starts_with('-');
      if (negative || exponent.starts_with('+')) exponent.remove_prefix(1);
      long long e = 0;
      // The cap keeps an exponent of many digits from overflowing. A file within kMaxArchiveBytes
      // holds fewer mantissa digits than the cap, so a capped exponent still decides the sign of
      // the sum.
      for (const char digit : exponent) e = std::min(e * 10 + (digit - '0'), 1'000'000'000LL);
      magnitude += negative ? -e : e;
    }
    // Zero is a wide dividing line: a double overflows only at magnitudes of several hundred and
    // underflows only at similarly large negative ones.
    if (magnitude > 0) return std::nullopt;
    return minus ? -0.0 : 0.0;
  }
  // The parser has checked the text's form, so the whole of it is one number.
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// Builds the document from the parser's events; numbers come as their text and are read exactly.
class ExactNumbers {
 public:
  using Ch = char;

  explicit ExactNumbers(rapidjson::Document& document) : _document(document) {}

  // Whether the parse stopped at a number too large for a double.
  bool too_big() const { return _too_big; }

  // These events go unchanged to the document, which builds its tree from them; returning false
  // from any of them ends the parse. The typed number events belong to the reader's handler
  // interface, while kParseNumbersAsStringsFlag sends numbers through RawNumber.
  bool Null() { return _document.Null(); }
  bool Bool(bool b) { return _document.Bool(b); }
  bool Int(int i) { return _document.Int(i); }
  bool Uint(unsigned i) { return _document.Uint(i); }
  bool Int64(std::int64_t i) { return _document.Int64(i); }
  bool Uint64(std::uint64_t i) { return _document.Uint64(i); }
  bool Double(double d) { return _document.Double(d); }
  // The document's own RawNumber would store the text as a string, and the later IsNumber() checks
  // would fail. Here each number becomes a double, so 1 and 1.0 load alike. The text is converted
  // at once and not kept beyond the call.
  bool RawNumber(const Ch* text, rapidjson::SizeType length, bool) {
    const std::optional<double> value = number_value(std::string_view(text, length));
    if (!value) {
      // Returning false alone would surface as a general "terminated" error; the flag lets
      // parse_exactly report the real reason.
      _too_big = true;
      return false;
    }
    return _document.Double(*value);
  }
  bool String(const Ch* text, rapidjson::SizeType length, bool copy) { return _document.String(text, length, copy); }
  bool StartObject() { return _document.StartObject(); }
  bool Key(const Ch* text, rapidjson::SizeType length, bool copy) { return _document.Key(text, length, copy); }
  bool EndObject(rapidjson::SizeType members) { return _document.EndObject(members); }
  bool StartArray() { return _document.StartArray(); }
  bool EndArray(rapidjson::SizeType elements) { return _document.EndArray(elements); }

 private:
  rapidjson::Document& _document;
  bool _too_big = false;
};

// Parses `content` into `document`, every number read exactly; the parser's result.
rapidjson::ParseResult parse_exactly(std::string_view content, rapidjson::Document& document) {
  // Numbers arrive as text because RapidJSON's default conversion can miss the nearest double
  // slightly. Encoding validation refuses malformed UTF-8 in strings, and the iterative parser
  // keeps its state on the heap instead of recursing for each level.
  constexpr unsigned kFlags = rapidjson::kParseNanAndInfFlag | rapidjson::kParseNumbersAsStringsFlag |
                              rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag;
  rapidjson::ParseResult result;
  // Populate takes the finished tree over only when this returns true. After a failure the
  // document holds no parsed content, so the caller must check the result first.
  auto generate = [&](rapidjson::Document& target) {
    ExactNumbers handler(target);
    // The stream is bounded by the size, so `content` needs no terminating null.
    rapidjson::MemoryStream memory(content.data(), content.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(memory);
    rapidjson::Reader reader;
    result = reader.Parse<kFlags>(stream, handler);
    // Only the code is replaced; the offset where the parse stopped is kept for the message.
    if (handler.too_big()) result.Set(rapidjson::kParseErrorNumberTooBig, result.Offset());
    return !result.IsError();
  };
  document.Populate(generate);
  return result;
}

using JsonValue = rapidjson::Value;

// Reads the parsed document; every complaint names what is wrong, and the caller adds the file.
class ArchiveReader {
 public:
  // Only a reference is kept, so the document must outlive the reader. The type check comes first
  // because member() walks the object's members, which RapidJSON permits on objects only.
  explicit ArchiveReader(const JsonValue& root) : _root(root) {
    if (!root.IsObject()) throw std::invalid_argument("the document is not a JSON object");
  }

  // An absent key reads as an empty text, but a key with another type, null included, is refused.
  // The explicit length keeps any null characters inside the text.
  std::string text(const char* key) const {
    const JsonValue* value = member(_root, key);
    if (value == nullptr) return {};
    if (!value->IsString()) throw std::invalid_argument(std::string("\"") + key + "\" is not a text");
    return std::string(value->GetString(), value->GetStringLength());
  }

  TransientData data() const {
    const JsonValue& series = object(_root, "data", "");
    TransientData data;
    data.time = numbers(series, "time");
    data.pv = numbers(series, "pv");
    data.sp = numbers(series, "sp");
    data.co = numbers(series, "co");
    if (const std::string fault = series_fault(data); !fault.empty()) throw std::invalid_argument(fault);
    data.transient_type = member_enum(_root, "transient_type", TransientType::STEP_SP);
    return data;
  }

  std::optional<ProcessModel> model() const {
    // Only a missing key means "no model"; "model": null is present and is refused by object() as
    // not an object.
    if (member(_root, "model") == nullptr) return std::nullopt;
    const JsonValue& stored = object(_root, "model", "");
    ProcessModel model;
    model.K = number(stored, "K", "model.");
    model.T1 = number(stored, "T1", "model.");
    // T2 may be absent and then keeps the value a fresh ProcessModel has; K, T1 and tau are
    // required.
    if (member(stored, "T2") != nullptr) model.T2 = number(stored, "T2", "model.");
    model.tau = number(stored, "tau", "model.");
    model.object_type = member_enum(stored, "object_type", ObjectType::SELF_REGULATING);
    return model;
  }

 private:
  // The member `key` of `object`, the last one when the key repeats; nullptr when absent.
  static const JsonValue* member(const JsonValue& object, const char* key) {
    const JsonValue* found = nullptr;
    // The loop runs to the end on purpose: stopping at the first match, as RapidJSON's FindMember
    // does, would change which duplicate wins.
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it)
      if (std::string_view(it->name.GetString(), it->name.GetStringLength()) == key) found = &it->value;
    return found;
  }

  // `prefix` serves the message only, not the lookup: "model." with key "K" complains about
  // "model.K".
  static const JsonValue& required(const JsonValue& object, const char* key, const char* prefix) {
    const JsonValue* value = member(object, key);
    if (value == nullptr) throw std::invalid_argument(std::string("\"") + prefix + key + "\" is missing");
    return *value;
  }

  static const JsonValue& object(const JsonValue& parent, const char* key, const char* prefix) {
    const JsonValue& value = required(parent, key, prefix);
    if (!value.IsObject()) throw std::invalid_argument(std::string("\"") + prefix + key + "\" is not an object");
    return value;
  }

  static double number(const JsonValue& object, const char* key, const char* prefix) {
    const JsonValue& value = required(object, key, prefix);
    if (!value.IsNumber()) throw std::invalid_argument(std::string("\"") + prefix + key + "\" is not a number");
    return value.GetDouble();
  }

  static std::vector<double> numbers(const JsonValue& series, const char* key) {
    const JsonValue& array = required(series, key, "data.");
    if (!array.IsArray()) throw std::invalid_argument(std::string("\"data.") + key + "\" is not an array");
    std::vector<double> values;
    values.reserve(array.Size());
    for (const JsonValue& element : array.GetArray()) {
      // Each earlier element added one value, so values.size() is the index of the current one,
      // counted from zero.
      if (!element.IsNumber())
        throw std::invalid_argument(std::string("\"data.") + key + "\" element " + std::to_string(values.size()) +
                                    " is not a number");
      values.push_back(element.GetDouble());
    }
    return values;
  }

  template <class E>
  static E member_enum(const JsonValue& object, const char* key, E absent) {
    const JsonValue* value = member(object, key);
    if (value == nullptr) return absent;
    if (!value->IsString())
      throw std::invalid_argument(std::string("\"") + key + "\" is not a valid " +
                                  std::string(EnumTraits<E>::type_name));
    return enum_from_value<E>(std::string_view(value->GetString(), value->GetStringLength()));
  }

  const JsonValue& _root;
};

double weight_of(const TransientData& data) {
  // 900 samples over 899 s weigh 30 x ln(900), about 204. Fewer than two samples count as 1 s, and
  // ln(2) is then raised to 1; durations up to about 1.7 s gain nothing from the factor either.
  const std::size_t n = data.time.size();
  const double duration = n > 1 ? data.time.back() - data.time.front() : 1.0;
  double factor = std::log(1.0 + duration);
  if (!(factor > 1.0)) factor = 1.0;  // also where the logarithm is not a number
  return std::sqrt(static_cast<double>(n)) * factor;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

namespace detail {

std::string default_archive_dir() {
  const auto appdata = environment_path("APPDATA");
  fs::path base;
  // A runtime_error from the home folder lookup becomes an ArchiveError, the type save_archive
  // promises its callers.
  try {
    base = appdata ? *appdata : home_folder();
  } catch (const std::runtime_error& e) {
    throw ArchiveError(e.what());
  }
  const fs::path folder = base / "Varnolo" / "archives";
  std::error_code ec;
  // A folder that already exists is not an error for this call, so no check comes before it.
  fs::create_directories(folder, ec);
  if (ec) throw ArchiveError("Cannot create the archive folder '" + utf8_from_path(folder) + "': " + ec.message());
  return utf8_from_path(folder);
}

std::string archive_timestamp(std::chrono::system_clock::time_point moment) {
  using namespace std::chrono;
  // floor, unlike a cast, rounds down before 1970 too and keeps the remainder between 0 and
  // 999999: a quarter second before the epoch gives second -1 and 750000 microseconds.
  const auto seconds = floor<std::chrono::seconds>(moment);
  const auto micros = duration_cast<microseconds>(moment - seconds).count();
  std::string text = format_local(system_clock::to_time_t(seconds), "%Y-%m-%dT%H:%M:%S");
  // Six digits with leading zeros keep the fraction's scale: 1500 microseconds are ".001500".
  if (micros != 0) text += fmt::format(".{:06d}", micros);
  return text;
}

double weighted_median(std::span<const double> values, std::span<const double> weights) {
  if (values.empty() || values.size() != weights.size())
    throw std::invalid_argument("weighted_median needs as many weights as values, and at least one");
  // Indices are sorted instead of values, so each weight stays with its value and the inputs
  // remain unchanged.
  std::vector<std::size_t> order(values.size());
  std::iota(order.begin(), order.end(), 0);
  // A value that is not a number goes last.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    // A plain < is no valid ordering once NaN occurs, and sorting with one is undefined. Here
    // numbers precede NaN, and two NaN count as equal.
    return !std::isnan(values[a]) && (std::isnan(values[b]) || values[a] < values[b]);
  });
  double running = 0.0;
  for (const std::size_t index : order) {
    running += weights[index];
    // Values 2, 1, 4 with weights 0.5, 0.3, 0.2 run to 0.3 at 1 and 0.8 at 2, which returns 2. The
    // result is one of the given values, never an average of two.
    if (running >= 0.5) return values[index];
  }
  return values[order.back()];
}

}  // namespace detail

std::string save_archive(const TransientData& data, const std::string& loop_name, const std::string& description,
                         const std::string& conditions, const std::optional<ProcessModel>& model,
                         const std::optional<std::string>& filepath) {
  // Without a path: "<loop name>_<time>.json" in the default folder, with a counter added when a file
  // of that name exists, since saves within one second share the time text.
  std::string stem;
  // Dots and both separators are replaced so that the loop name stays one plain file name: "A.1/B"
  // becomes "A_1_B". The document itself keeps the name as given.
  if (!filepath) {
    stem = loop_name;
    std::replace(stem.begin(), stem.end(), '.', '_');
    std::replace(stem.begin(), stem.end(), '/', '_');
    std::replace(stem.begin(), stem.end(), '\\', '_');
    stem += "_" + format_local(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()), "%Y%m%d_%H%M%S");
  }
  // Used in messages until the real path is known; in the default case the final name may still
  // gain a counter. Only a given path can be empty, since the default one ends in ".json".
  const std::string shown_path = filepath ? *filepath : stem + ".json";
  if (shown_path.empty()) throw ArchiveError("Cannot write an archive: the file path is empty");

  const std::pair<const char*, const std::string*> texts[] = {
      {"loop name", &loop_name}, {"description", &description}, {"conditions", &conditions}};
  // append_json_string copies these bytes as they are, and the parser validates encoding, so
  // malformed text would make a file that cannot be loaded.
  for (const auto& [name, text] : texts)
    if (!is_utf8(*text)) throw write_error(shown_path, std::string("the ") + name + " is not UTF-8 text");
  // The reader refuses such a file, so it is not written.
  if (const std::string fault = series_fault(data); !fault.empty()) throw write_error(shown_path, fault);

  // Built completely before any folder or file is created, so refused input leaves nothing behind
  // on disk.
  const std::string document = archive_document(data, loop_name, description, conditions, model,
                                                detail::archive_timestamp(std::chrono::system_clock::now()));

  std::string path_text;
  if (!filepath) {
    path_text = write_new_file(path_from_utf8(detail::default_archive_dir()), stem, document);
  } else {
    path_text = *filepath;
    const fs::path target = path_from_utf8(path_text);
    // Catches paths that end in a separator, such as "runs/", before any folder is created for
    // them.
    if (!target.has_filename()) throw write_error(path_text, "the path names no file");
    if (const fs::path folder = target.parent_path(); !folder.empty()) {
      std::error_code ec;
      fs::create_directories(folder, ec);
      if (ec) throw ArchiveError("Cannot create the folder of archive '" + path_text + "': " + ec.message());
    }
    replace_file(target, document, path_text);
  }

  logger()->info("Archive saved: {} ({} points, loop={})", path_text, data.time.size(), loop_name);
  return path_text;
}

LoadedArchive load_archive(const std::string& filepath) {
  // The path is passed twice: once to open the file, once as the text for messages and for
  // LoadedArchive::filepath.
  return detail::parse_archive(read_file(path_from_utf8(filepath), filepath), filepath);
}

LoadedArchive detail::parse_archive(std::string_view content, const std::string& filepath) {
  const auto fail = [&](const std::string& cause) {
    return ArchiveError("Cannot read archive '" + filepath + "': " + cause);
  };
  // Must look at the raw bytes, because the encoded stream in parse_exactly skips a leading mark
  // silently.
  if (content.starts_with("\xEF\xBB\xBF")) throw fail("the file starts with a byte-order mark");
  if (nesting_depth(content) > kMaxNesting)
    throw fail("arrays and objects are nested more than " + std::to_string(kMaxNesting) + " levels deep");

  rapidjson::Document document;
  if (const rapidjson::ParseResult parsed = parse_exactly(content, document); parsed.IsError())
    throw fail(std::string("not JSON: ") + rapidjson::GetParseError_En(parsed.Code()) + " at byte " +
               std::to_string(parsed.Offset()));

  // ArchiveReader's complaints carry no file name; the catch below adds it. The values are copied
  // into the result, which therefore does not depend on the document after the return.
  try {
    const ArchiveReader reader(document);
    LoadedArchive archive;
    archive.loop_name = reader.text("loop_name");
    archive.description = reader.text("description");
    archive.conditions = reader.text("conditions");
    archive.timestamp = reader.text("timestamp");
    archive.data = reader.data();
    archive.model = reader.model();
    archive.filepath = filepath;
    return archive;
  } catch (const std::invalid_argument& e) {
    throw fail(e.what());
  }
}

ProcessModel identify_multi(std::span<const LoadedArchive> archives, const std::optional<Scales>& scales) {
  return identify_multi_fit(archives, scales).model;
}

MultiArchiveFit identify_multi_fit(std::span<const LoadedArchive> archives, const std::optional<Scales>& scales) {
  if (archives.empty()) throw IdentificationError("Нет архивов для идентификации");
  // With a single archive a failed fit throws to the caller instead of being logged and skipped as
  // in the loop below.
  if (archives.size() == 1) return {.model = identify_fopdt(archives.front().data, scales), .used = {0}};

  std::vector<ProcessModel> models;
  std::vector<double> weights;
  std::vector<std::size_t> used;
  for (std::size_t index = 0; index < archives.size(); ++index) {
    const LoadedArchive& archive = archives[index];
    try {
      const ProcessModel model = identify_fopdt(archive.data, scales);
      const double weight = weight_of(archive.data);
      // The three lists grow together, and only after both the fit and the weight have succeeded,
      // so one index refers to the same archive in all of them.
      models.push_back(model);
      weights.push_back(weight);
      used.push_back(index);
      logger()->info("Archive \"{}\" → K={}, T1={}, tau={}, weight={}", archive.description, fixed_text(model.K, 4),
                     fixed_text(model.T1, 2), fixed_text(model.tau, 2), fixed_text(weight, 1));
    } catch (const std::exception& e) {
      logger()->warn("Failed to identify archive \"{}\": {}", archive.description, e.what());
    }
  }
  if (models.empty()) throw IdentificationError("Не удалось идентифицировать ни один архив");
  // A sole survivor is returned as fitted, without passing through the combination below, which
  // sets T2 to 0.
  if (models.size() == 1) return {.model = models.front(), .used = std::move(used)};

  const double total = std::accumulate(weights.begin(), weights.end(), 0.0);
  // weighted_median and the direction test both compare with one half, so the weights must sum to
  // 1 first: 204 and 68 become 0.75 and 0.25.
  for (double& w : weights) w /= total;
  // The direction that carries more of the weight; a tie stays direct.
  double reverse_weight = 0.0;
  for (std::size_t i = 0; i < models.size(); ++i)
    if (models[i].reverse) reverse_weight += weights[i];
  // Each parameter gets its own median, so K, T1 and tau of the result may come from different
  // archives.
  const auto median_of = [&](double ProcessModel::*field) {
    std::vector<double> values;
    for (const ProcessModel& m : models) values.push_back(m.*field);
    return detail::weighted_median(values, weights);
  };
  // Fields not named here keep ProcessModel's defaults.
  const ProcessModel result{.K = median_of(&ProcessModel::K),
                            .T1 = median_of(&ProcessModel::T1),
                            .T2 = 0.0,
                            .tau = median_of(&ProcessModel::tau),
                            .reverse = reverse_weight > 0.5};
  logger()->info("Multi-archive result: K={}, T1={}, tau={} (from {} archives)", fixed_text(result.K, 4),
                 fixed_text(result.T1, 2), fixed_text(result.tau, 2), models.size());
  return {.model = result, .used = std::move(used)};
}

}  // namespace varnolo
