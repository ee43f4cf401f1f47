/*
 * Turns OPC UA values into little-endian bytes and back. Encoder appends through write_raw, which
 * holds the size limit, while Decoder moves one position through a byte span it does not own and
 * checks the bytes left before it reads. The encode and decode overloads build larger types from
 * smaller ones, so each pair must agree on field order and mask bits. Decoding also shares a
 * memory budget and a depth counter: lengths are checked and memory is charged before anything is
 * allocated, and types that can contain themselves open a Nesting first. When failures are
 * recorded rather than thrown, decoding runs on with zeros, so a result means nothing until
 * failed() has been checked.
 */
#include "opcua/binary.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace opcua {

// ---------------------------------------------------------------------------------------------
// Encoder

void Encoder::write_raw(const void* data, std::size_t size) {
  // Compares against the room left instead of adding the sizes, so a huge size cannot wrap round.
  // With a limit of 100 and 90 bytes written, 10 still fit and 11 throw, before the buffer is
  // touched.
  if (size > _max_size - std::min(_max_size, _buffer.size()))
    throw StatusError(status::BadEncodingLimitsExceeded,
                      "encoded message exceeds " + std::to_string(_max_size) + " bytes");
  // An empty span may carry a null pointer, which must not reach memcpy.
  if (size == 0) return;
  const std::size_t at = _buffer.size();
  // Growth at least doubles, so many small writes do not each copy the buffer. With 200 bytes
  // held, a capacity of 256 and 100 more to write, it reserves 600.
  if (_buffer.capacity() - at < size) _buffer.reserve(std::max<std::size_t>(256, 2 * (at + size)));
  _buffer.resize(at + size);
  std::memcpy(_buffer.data() + at, data, size);
}

// Shifting puts the low byte first whatever the byte order of the host: 0x1234 becomes 34 12. The
// wider writers do the same.
void Encoder::write_u16(std::uint16_t v) {
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
  write_raw(b, 2);
}

void Encoder::write_u32(std::uint32_t v) {
  std::uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  write_raw(b, 4);
}

void Encoder::write_u64(std::uint64_t v) {
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  write_raw(b, 8);
}

void Encoder::write_length_prefixed(const void* data, std::size_t size) {
  if (size == 0) {
    // Empty and null are the same on the wire here, and the decoders turn both back into an empty
    // value.
    write_u32(0xFFFFFFFFu);  // null
    return;
  }
  // The length is read back as a signed Int32, so anything larger would come out negative.
  if (size > 0x7FFFFFFFu) throw StatusError(status::BadEncodingLimitsExceeded, "string too long");
  write_u32(static_cast<std::uint32_t>(size));
  write_raw(data, size);
}

// Replaces bytes in place and does not grow the buffer. A caller notes size(), writes a four-byte
// placeholder, and patches that offset once the real value is known.
void Encoder::patch_u32(std::size_t offset, std::uint32_t v) {
  if (offset + 4 > _buffer.size()) throw StatusError(status::BadInternalError, "patch beyond the encoded bytes");
  for (int i = 0; i < 4; ++i) _buffer[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// ---------------------------------------------------------------------------------------------
// Decoder

void Decoder::fail(const std::string& what, StatusCode code) {
  // The message is completed with the offset only when throwing; when recording, the text is
  // dropped and control returns to the caller, which has to stop by itself.
  if (_on_failure == OnFailure::THROW) throw DecodingError(what + " at offset " + std::to_string(_pos), code);
  _record(code);
}

void Decoder::_record(StatusCode code) {
  // The first failure wins. Later ones are often only a result of the zeros that reads return
  // after it, and would hide the real status.
  if (_failure) return;
  _failure = code;
  // With nothing remaining, any later read of one byte or more fails in need(), so loops and
  // recursion run dry.
  _pos = _data.size();
}

bool Decoder::need(std::size_t n, const char* what) {
  // Comparing with remaining() avoids computing _pos + n, which could overflow for a large n.
  if (n <= remaining()) return true;
  if (_on_failure == OnFailure::RECORD) {
    // Records directly instead of through fail(), so that no message is built just to be thrown
    // away.
    _record(status::BadDecodingError);
  } else {
    fail(std::string("truncated ") + what + ": " + std::to_string(n) + " bytes needed, " +
         std::to_string(remaining()) + " left");
  }
  return false;
}

std::uint8_t Decoder::read_u8() {
  if (!need(1, "Byte")) return 0;
  return _data[_pos++];
}

std::uint16_t Decoder::read_u16() {
  if (!need(2, "UInt16")) return 0;
  const std::uint16_t v = static_cast<std::uint16_t>(_data[_pos] | (_data[_pos + 1] << 8));
  _pos += 2;
  return v;
}

std::uint32_t Decoder::read_u32() {
  if (!need(4, "UInt32")) return 0;
  std::uint32_t v = 0;
  // Starts at the highest byte and shifts it up, so 78 56 34 12 gives 0x12345678.
  for (int i = 3; i >= 0; --i) v = (v << 8) | _data[_pos + i];
  _pos += 4;
  return v;
}

std::uint64_t Decoder::read_u64() {
  if (!need(8, "UInt64")) return 0;
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | _data[_pos + i];
  _pos += 8;
  return v;
}

// Returns a view into the input, not a copy, so it is valid only while the caller's buffer lives.
// On a recorded failure the view is empty.
std::span<const std::uint8_t> Decoder::read_bytes(std::size_t n) {
  if (!need(n, "bytes")) return {};
  const auto out = _data.subspan(_pos, n);
  _pos += n;
  return out;
}

std::int32_t Decoder::read_string_length() {
  const auto length = static_cast<std::int32_t>(read_u32());
  // A failed read_u32 returns 0, which would pass for a valid empty string; failed() turns it into
  // null instead.
  if (length == -1 || failed()) return -1;
  if (length < 0) {
    fail("negative string length " + std::to_string(length));
    return -1;
  }
  // The limit comes before the check on bytes left, so an oversized length reports
  // BadEncodingLimitsExceeded even when the input is also too short.
  if (static_cast<std::size_t>(length) > _limits.max_string_length) {
    fail("string length " + std::to_string(length) + " exceeds the limit of " +
             std::to_string(_limits.max_string_length),
         status::BadEncodingLimitsExceeded);
    return -1;
  }
  // Only checks that the bytes are there and consumes none of them, so a read_bytes of this length
  // straight afterwards succeeds.
  return need(static_cast<std::size_t>(length), "string") ? length : -1;
}

std::int32_t Decoder::read_array_length() {
  const auto count = static_cast<std::int32_t>(read_u32());
  if (count == -1 || failed()) return -1;
  if (count < 0) {
    fail("negative array length " + std::to_string(count));
    return -1;
  }
  if (static_cast<std::size_t>(count) > _limits.max_array_length) {
    fail("array length " + std::to_string(count) + " exceeds the limit of " + std::to_string(_limits.max_array_length),
         status::BadEncodingLimitsExceeded);
    return -1;
  }
  // Relies on an element taking at least one byte. A count of 1000 with 10 bytes left is refused
  // here, before a caller reserves space for it.
  if (static_cast<std::size_t>(count) > remaining()) {
    fail("array length " + std::to_string(count) + " exceeds the " + std::to_string(remaining()) + " bytes left");
    return -1;
  }
  return count;
}

// The budget covers the whole decoder and is not given back when values are freed. With the
// default limits, 100 bytes of input allow 100 * 32 + 1048576 = 1051776 bytes.
bool Decoder::charge(std::size_t bytes) {
  if (failed()) return false;
  if (bytes > _memory_left) {
    fail("decoded values would take more than " +
         std::to_string(_data.size() * _limits.memory_per_byte + _limits.memory_allowance) + " bytes of memory");
    return false;
  }
  _memory_left -= bytes;
  return true;
}

// Divides rather than multiplies to test the budget, and asks for one byte more than is left to
// make charge() report the failure. With 1000 bytes left and 48-byte elements, 1000 / 48 = 20, so
// 20 elements are charged as 960 bytes and 21 fail.
bool Decoder::charge_elements(std::size_t count, std::size_t element_size) {
  // count is at most the bytes left, so the product cannot overflow for any real element size.
  if (element_size != 0 && count > _memory_left / element_size) return charge(_memory_left + 1);
  return charge(count * element_size);
}

// After a recorded failure nothing remains, so this adds no second error.
void Decoder::expect_end(const char* what) {
  if (remaining() != 0) fail(std::to_string(remaining()) + " unexpected bytes after the " + what);
}

Decoder::Nesting::Nesting(Decoder& d) : _d(d) {
  if (_d._depth >= _d._limits.max_depth)
    _d.fail("nesting deeper than " + std::to_string(_d._limits.max_depth) + " levels",
            status::BadEncodingLimitsExceeded);
  // Also runs after a recorded failure, because the destructor will still subtract one. When
  // fail() throws, this is skipped and no destructor runs, so the depth stays balanced both ways.
  // With a limit of 32, the 33rd open level fails.
  ++_d._depth;
}

// ---------------------------------------------------------------------------------------------
// Scalars

void encode(Encoder& e, float v) { e.write_u32(std::bit_cast<std::uint32_t>(v)); }
// Moves the bit pattern through an integer, so negative zero and NaN payloads are kept and byte
// order is handled by write_u64.
void encode(Encoder& e, double v) { e.write_u64(std::bit_cast<std::uint64_t>(v)); }
void decode(Decoder& d, float& v) { v = std::bit_cast<float>(d.read_u32()); }
void decode(Decoder& d, double& v) { v = std::bit_cast<double>(d.read_u64()); }

// Any non-zero byte counts as true, while encoding writes 1; a 2 that is read and written again
// therefore becomes 1.
void decode(Decoder& d, bool& v) { v = d.read_u8() != 0; }

void decode(Decoder& d, std::string& v) {
  const std::int32_t length = d.read_string_length();
  // Covers null, empty and a recorded failure alike.
  if (length <= 0) {
    v.clear();
    return;
  }
  const auto bytes = d.read_bytes(static_cast<std::size_t>(length));
  // Charged before the copy is allocated. If the budget is spent, v keeps its old content and the
  // decoder is marked as failed.
  if (!d.charge(bytes.size())) return;
  v.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void decode(Decoder& d, ByteString& v) {
  const std::int32_t length = d.read_string_length();
  if (length <= 0) {
    v.data.clear();
    return;
  }
  const auto bytes = d.read_bytes(static_cast<std::size_t>(length));
  if (!d.charge(bytes.size())) return;
  v.data.assign(bytes.begin(), bytes.end());
}

// The first three fields are integers and go low byte first, while data4 is copied in its stored
// order.
void encode(Encoder& e, const Guid& v) {
  e.write_u32(v.data1);
  e.write_u16(v.data2);
  e.write_u16(v.data3);
  e.write_bytes(v.data4);
}

void decode(Decoder& d, Guid& v) {
  v.data1 = d.read_u32();
  v.data2 = d.read_u16();
  v.data3 = d.read_u16();
  const auto bytes = d.read_bytes(8);
  // After a recorded failure the view is empty, and copying it blindly would leave this relying on
  // bytes that are not there; data4 then stays as it was.
  if (bytes.size() == v.data4.size()) std::copy(bytes.begin(), bytes.end(), v.data4.begin());
}

// ---------------------------------------------------------------------------------------------
// NodeId and ExpandedNodeId

namespace {

// The kind sits in the low six bits of the encoding byte, which leaves the top two free for the
// ExpandedNodeId flags to be combined with it.
constexpr std::uint8_t node_two_byte = 0x00;
constexpr std::uint8_t node_four_byte = 0x01;
constexpr std::uint8_t node_numeric = 0x02;
constexpr std::uint8_t node_string = 0x03;
constexpr std::uint8_t node_guid = 0x04;
constexpr std::uint8_t node_opaque = 0x05;
constexpr std::uint8_t flag_namespace_uri = 0x80;
constexpr std::uint8_t flag_server_index = 0x40;

void encode_node_id(Encoder& e, const NodeId& v, std::uint8_t flags) {
  const std::uint16_t ns = v.namespace_index;
  switch (v.type()) {
    case IdType::NUMERIC: {
      const std::uint32_t id = std::get<std::uint32_t>(v.identifier);
      // Picks the shortest form that holds both numbers. Namespace 0 with id 255 takes 2 bytes (00
      // FF), id 256 takes 4 (01 00 00 01), and namespace 1 with id 65536 needs all 7 (02 01 00 00
      // 00 01 00). A namespace above 255 forces the long form even for a small id.
      if (ns == 0 && id <= 0xFF) {
        e.write_u8(node_two_byte | flags);
        e.write_u8(static_cast<std::uint8_t>(id));
      } else if (ns <= 0xFF && id <= 0xFFFF) {
        e.write_u8(node_four_byte | flags);
        e.write_u8(static_cast<std::uint8_t>(ns));
        e.write_u16(static_cast<std::uint16_t>(id));
      } else {
        e.write_u8(node_numeric | flags);
        e.write_u16(ns);
        e.write_u32(id);
      }
      return;
    }
    case IdType::STRING:
      e.write_u8(node_string | flags);
      e.write_u16(ns);
      encode(e, std::get<std::string>(v.identifier));
      return;
    case IdType::GUID:
      e.write_u8(node_guid | flags);
      e.write_u16(ns);
      encode(e, std::get<Guid>(v.identifier));
      return;
    case IdType::OPAQUE:
      e.write_u8(node_opaque | flags);
      e.write_u16(ns);
      encode(e, std::get<ByteString>(v.identifier));
      return;
  }
}

// Decodes the node id whose encoding byte (flags masked off) is `kind`.
void decode_node_id_body(Decoder& d, std::uint8_t kind, NodeId& v) {
  switch (kind) {
    case node_two_byte:
      v = NodeId(0, std::uint32_t{d.read_u8()});
      return;
    case node_four_byte: {
      // The namespace is read in a statement of its own because C++ does not fix the order in
      // which arguments are evaluated, and both reads advance the position.
      const std::uint8_t ns = d.read_u8();
      v = NodeId(ns, std::uint32_t{d.read_u16()});
      return;
    }
    case node_numeric: {
      const std::uint16_t ns = d.read_u16();
      v = NodeId(ns, d.read_u32());
      return;
    }
    case node_string: {
      const std::uint16_t ns = d.read_u16();
      std::string s;
      decode(d, s);
      v = NodeId(ns, std::move(s));
      return;
    }
    case node_guid: {
      const std::uint16_t ns = d.read_u16();
      Guid g;
      decode(d, g);
      v = NodeId(ns, g);
      return;
    }
    case node_opaque: {
      const std::uint16_t ns = d.read_u16();
      ByteString b;
      decode(d, b);
      v = NodeId(ns, std::move(b));
      return;
    }
    default:
      d.fail("unknown NodeId encoding " + std::to_string(kind));
  }
}

}  // namespace

void encode(Encoder& e, const NodeId& v) { encode_node_id(e, v, 0); }

void decode(Decoder& d, NodeId& v) {
  const std::uint8_t kind = d.read_u8();
  // The flags announce fields that follow the body. A plain NodeId has nowhere to put them, and
  // ignoring them would leave their bytes to be read as the next value.
  if (kind & (flag_namespace_uri | flag_server_index)) return d.fail("NodeId with ExpandedNodeId flags");
  decode_node_id_body(d, kind, v);
}

void encode(Encoder& e, const ExpandedNodeId& v) {
  std::uint8_t flags = 0;
  if (!v.namespace_uri.empty()) flags |= flag_namespace_uri;
  if (v.server_index != 0) flags |= flag_server_index;
  // The flags have to be known before the body, since they share its first byte, but the fields
  // they announce come after it: first the URI, then the server index.
  encode_node_id(e, v.node_id, flags);
  if (flags & flag_namespace_uri) encode(e, v.namespace_uri);
  if (flags & flag_server_index) e.write_u32(v.server_index);
}

void decode(Decoder& d, ExpandedNodeId& v) {
  const std::uint8_t kind = d.read_u8();
  decode_node_id_body(d, kind & 0x3F, v.node_id);
  // Absent fields must be reset, as v may hold values from earlier use.
  v.namespace_uri.clear();
  v.server_index = 0;
  if (kind & flag_namespace_uri) decode(d, v.namespace_uri);
  if (kind & flag_server_index) v.server_index = d.read_u32();
}

// ---------------------------------------------------------------------------------------------
// QualifiedName, LocalizedText, ExtensionObject

void encode(Encoder& e, const QualifiedName& v) {
  e.write_u16(v.namespace_index);
  encode(e, v.name);
}

void decode(Decoder& d, QualifiedName& v) {
  v.namespace_index = d.read_u16();
  decode(d, v.name);
}

void encode(Encoder& e, const LocalizedText& v) {
  // Empty parts are left out altogether. The text "Hi" without a locale becomes 02, then the
  // length 02 00 00 00, then 48 69.
  const std::uint8_t mask = (v.locale.empty() ? 0 : 0x01) | (v.text.empty() ? 0 : 0x02);
  e.write_u8(mask);
  if (mask & 0x01) encode(e, v.locale);
  if (mask & 0x02) encode(e, v.text);
}

void decode(Decoder& d, LocalizedText& v) {
  const std::uint8_t mask = d.read_u8();
  v = LocalizedText{};
  if (mask & 0x01) decode(d, v.locale);
  if (mask & 0x02) decode(d, v.text);
}

void encode(Encoder& e, const ExtensionObject& v) {
  encode(e, v.type_id);
  e.write_u8(static_cast<std::uint8_t>(v.encoding));
  if (v.encoding != ExtensionObject::Encoding::NONE) {
    // A present body is length-prefixed even when empty.
    if (v.body.data.size() > 0x7FFFFFFFu) throw StatusError(status::BadEncodingLimitsExceeded, "body too long");
    // Written by hand because write_length_prefixed would turn an empty body into a null one.
    e.write_u32(static_cast<std::uint32_t>(v.body.data.size()));
    e.write_bytes(v.body.data);
  }
}

// The body is kept as raw bytes and is not decoded here; whoever interprets it works from type_id.
void decode(Decoder& d, ExtensionObject& v) {
  const Decoder::Nesting nesting(d);
  decode(d, v.type_id);
  const std::uint8_t encoding = d.read_u8();
  // Checked before the cast, so that an unknown number does not end up in the enumeration.
  if (encoding > 2) return d.fail("unknown ExtensionObject encoding " + std::to_string(encoding));
  v.encoding = static_cast<ExtensionObject::Encoding>(encoding);
  v.body.data.clear();
  if (v.encoding != ExtensionObject::Encoding::NONE) decode(d, v.body);
}

// ---------------------------------------------------------------------------------------------
// DataValue and DiagnosticInfo

void encode(Encoder& e, const DataValue& v) {
  std::uint8_t mask = 0;
  if (v.value) mask |= 0x01;
  if (v.status) mask |= 0x02;
  if (v.source_timestamp) mask |= 0x04;
  if (v.server_timestamp) mask |= 0x08;
  if (v.source_picoseconds) mask |= 0x10;
  if (v.server_picoseconds) mask |= 0x20;
  e.write_u8(mask);
  if (v.value) encode(e, *v.value);
  if (v.status) encode(e, *v.status);
  if (v.source_timestamp) encode(e, *v.source_timestamp);
  // The wire order is not the order of the mask bits: source picoseconds (0x10) go before the
  // server timestamp (0x08). The decoder follows the same order.
  if (v.source_picoseconds) encode(e, *v.source_picoseconds);
  if (v.server_timestamp) encode(e, *v.server_timestamp);
  if (v.server_picoseconds) encode(e, *v.server_picoseconds);
}

void decode(Decoder& d, DataValue& v) {
  const Decoder::Nesting nesting(d);
  const std::uint8_t mask = d.read_u8();
  // Clears fields left from earlier use, so that exactly those named by the mask are set.
  v = DataValue{};
  if (mask & 0x01) decode(d, v.value.emplace());
  if (mask & 0x02) decode(d, v.status.emplace());
  if (mask & 0x04) decode(d, v.source_timestamp.emplace());
  if (mask & 0x10) decode(d, v.source_picoseconds.emplace());
  if (mask & 0x08) decode(d, v.server_timestamp.emplace());
  if (mask & 0x20) decode(d, v.server_picoseconds.emplace());
}

void encode(Encoder& e, const DiagnosticInfo& v) {
  std::uint8_t mask = 0;
  if (v.symbolic_id) mask |= 0x01;
  if (v.namespace_uri) mask |= 0x02;
  if (v.localized_text) mask |= 0x04;
  if (v.locale) mask |= 0x08;
  if (v.additional_info) mask |= 0x10;
  if (v.inner_status_code) mask |= 0x20;
  if (v.inner_diagnostic_info) mask |= 0x40;
  e.write_u8(mask);
  if (v.symbolic_id) encode(e, *v.symbolic_id);
  if (v.namespace_uri) encode(e, *v.namespace_uri);
  // Locale (0x08) goes before the localized text (0x04), against the order of their bits; encoder
  // and decoder must change together.
  if (v.locale) encode(e, *v.locale);
  if (v.localized_text) encode(e, *v.localized_text);
  if (v.additional_info) encode(e, *v.additional_info);
  if (v.inner_status_code) encode(e, *v.inner_status_code);
  if (v.inner_diagnostic_info) encode(e, **v.inner_diagnostic_info);
}

void decode(Decoder& d, DiagnosticInfo& v) {
  const Decoder::Nesting nesting(d);
  const std::uint8_t mask = d.read_u8();
  v = DiagnosticInfo{};
  if (mask & 0x01) decode(d, v.symbolic_id.emplace());
  if (mask & 0x02) decode(d, v.namespace_uri.emplace());
  if (mask & 0x08) decode(d, v.locale.emplace());
  if (mask & 0x04) decode(d, v.localized_text.emplace());
  if (mask & 0x10) decode(d, v.additional_info.emplace());
  if (mask & 0x20) decode(d, v.inner_status_code.emplace());
  // The inner object is allocated on its own, so it is charged first. A spent budget or an earlier
  // failure leaves it absent and ends the recursion.
  if ((mask & 0x40) && d.charge(sizeof(DiagnosticInfo))) decode(d, *v.inner_diagnostic_info.emplace());
}

// ---------------------------------------------------------------------------------------------
// Variant

namespace {

// Writes the bare value without its type, which the caller has already put in the mask. A null
// alternative writes nothing, and boxed ones are unwrapped first.
void encode_value(Encoder& e, const VariantValue& value) {
  std::visit(
      [&e](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
        } else if constexpr (std::is_same_v<T, Boxed<DataValue>> || std::is_same_v<T, Boxed<Variant>> ||
                             std::is_same_v<T, Boxed<DiagnosticInfo>>) {
          encode(e, *x);
        } else {
          encode(e, x);
        }
      },
      value);
}

template <std::size_t I>
void decode_alternative(Decoder& d, VariantValue& out) {
  using T = std::variant_alternative_t<I, VariantValue>;
  if constexpr (std::is_same_v<T, std::monostate>) {
    out = std::monostate{};
  } else if constexpr (std::is_same_v<T, Boxed<DataValue>> || std::is_same_v<T, Boxed<Variant>> ||
                       std::is_same_v<T, Boxed<DiagnosticInfo>>) {
    // Pays for the object inside the box before it is created; sizeof does not evaluate its
    // operand, so nothing is dereferenced here.
    if (!d.charge(sizeof(*std::declval<T&>()))) return;
    T boxed;
    decode(d, *boxed);
    out = std::move(boxed);
  } else {
    T value{};
    decode(d, value);
    out = std::move(value);
  }
}

// Turns a type number known only at run time into a template argument by comparing it with each
// index in turn; the one that matches decodes. A number out of range would match nothing and read
// nothing, so the caller checks it first.
template <std::size_t... I>
void decode_value_impl(Decoder& d, std::size_t type, VariantValue& out, std::index_sequence<I...>) {
  ((type == I ? decode_alternative<I>(d, out) : void()), ...);
}

void decode_value(Decoder& d, std::size_t type, VariantValue& out) {
  decode_value_impl(d, type, out, std::make_index_sequence<std::variant_size_v<VariantValue>>{});
}

constexpr std::uint8_t variant_array = 0x80;
constexpr std::uint8_t variant_dimensions = 0x40;

}  // namespace

void encode(Encoder& e, const Variant& v) {
  if (v.is_null()) {
    e.write_u8(0);
    return;
  }
  if (!v.is_array) {
    // The element decides the type, so that the mask always matches the bytes.
    e.write_u8(static_cast<std::uint8_t>(v.scalar.index()));
    encode_value(e, v.scalar);
    return;
  }
  std::uint8_t mask = static_cast<std::uint8_t>(v.type) | variant_array;
  if (!v.dimensions.empty()) mask |= variant_dimensions;
  // One type in the mask speaks for the whole array, so a stray element would be read back as the
  // wrong type. The check comes before the mask is written, so a mismatch adds no bytes.
  for (const auto& element : v.array)
    if (element.index() != static_cast<std::size_t>(v.type))
      throw StatusError(status::BadEncodingError,
                        "Variant array of " + std::string(variant_type_name(v.type)) + " holds another type");
  e.write_u8(mask);
  if (v.array.size() > 0x7FFFFFFFu) throw StatusError(status::BadEncodingLimitsExceeded, "array too long");
  e.write_u32(static_cast<std::uint32_t>(v.array.size()));
  for (const auto& element : v.array) encode_value(e, element);
  if (!v.dimensions.empty()) encode(e, v.dimensions);
}

void decode(Decoder& d, Variant& v) {
  const Decoder::Nesting nesting(d);
  const std::uint8_t mask = d.read_u8();
  const std::size_t type = mask & 0x3F;
  v = Variant{};
  // Six bits can hold 0 to 63, more than there are types; decode_value would silently skip the
  // surplus.
  if (type > static_cast<std::size_t>(VariantType::DIAGNOSTIC_INFO))
    return d.fail("unknown Variant type " + std::to_string(type));
  v.type = static_cast<VariantType>(type);
  if (!(mask & variant_array)) {
    if (mask & variant_dimensions) return d.fail("Variant dimensions without an array");
    decode_value(d, type, v.scalar);
    return;
  }
  // A Null element takes no bytes, so its count would not be backed by any input.
  if (type == 0) return d.fail("Variant array of type Null");
  v.is_array = true;
  const std::int32_t count = d.read_array_length();
  // A null array (-1) and an empty one both end up as an array without elements.
  if (count > 0) {
    // Pays for the slots themselves; strings and boxed values inside them are charged again as
    // they are decoded.
    if (!d.charge_elements(static_cast<std::size_t>(count), sizeof(VariantValue))) return;
    v.array.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count && !d.failed(); ++i) decode_value(d, type, v.array.emplace_back());
  }
  if (mask & variant_dimensions) {
    decode(d, v.dimensions);
    // Testing after each factor keeps the 64-bit product from overflowing, as both operands stay
    // below 2^31. Dimensions 65536 and 65536 give 4294967296 and are refused.
    std::int64_t product = 1;
    for (const std::int32_t dim : v.dimensions) {
      if (dim < 0) return d.fail("negative Variant array dimension");
      product *= dim;
      if (product > 0x7FFFFFFF) return d.fail("Variant array dimensions too large");
    }
    // Dimensions 2 and 3 need exactly 6 elements, and a zero dimension fits only an empty array. A
    // dimensions flag followed by an empty list is refused as well. If reading the list has
    // already failed, the first recorded status stays.
    if (v.dimensions.empty() || product != static_cast<std::int64_t>(v.array.size()))
      d.fail("Variant array dimensions do not match its length");
  }
}

}  // namespace opcua
