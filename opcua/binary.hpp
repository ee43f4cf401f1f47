#pragma once
// The OPC UA binary encoding: a bounded Encoder and a Decoder that treats its bytes as hostile.
//
// Every type T has `encode(Encoder&, const T&)` and `decode(Decoder&, T&)`. Arrays (std::vector) and
// enumerations (Int32) are generic; a structure takes part by declaring its fields once:
//
//   struct ReadValueId {
//     NodeId node_id; std::uint32_t attribute_id = 13; ...
//     static void fields(auto& self, auto& visit) { visit(self.node_id); visit(self.attribute_id); ... }
//   };

#include "opcua/types.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace opcua {

struct DecodeLimits {
  std::size_t max_array_length = 1'000'000;
  std::size_t max_string_length = 16u * 1024 * 1024;
  int max_depth = 32;  // nesting of Variant, DataValue, ExtensionObject and DiagnosticInfo
  // The memory that the values decoded from one buffer may take: this many bytes per byte of input,
  // plus a fixed allowance, so that a small hostile input cannot unfold into a huge structure (an
  // empty DataValue is one byte on the wire and a few hundred in memory).
  std::size_t memory_per_byte = 32;
  std::size_t memory_allowance = 1024 * 1024;
};

class Encoder {
 public:
  // Encoding beyond `max_size` bytes fails with BadEncodingLimitsExceeded.
  explicit Encoder(std::size_t max_size = 64u * 1024 * 1024) : _max_size(max_size) {}

  void write_u8(std::uint8_t v) { write_raw(&v, 1); }
  void write_u16(std::uint16_t v);
  void write_u32(std::uint32_t v);
  void write_u64(std::uint64_t v);
  void write_bytes(std::span<const std::uint8_t> bytes) { write_raw(bytes.data(), bytes.size()); }
  // Int32 length (-1 for an empty text or byte string) followed by the bytes.
  void write_length_prefixed(const void* data, std::size_t size);

  // Overwrites four bytes already written at `offset` (for sizes known only at the end).
  void patch_u32(std::size_t offset, std::uint32_t v);

  // Makes room for `size` bytes in all, for a caller that knows what it is about to write.
  void reserve(std::size_t size) { _buffer.reserve(std::min(size, _max_size)); }
  std::size_t size() const { return _buffer.size(); }
  const std::vector<std::uint8_t>& bytes() const { return _buffer; }
  std::vector<std::uint8_t> take() { return std::move(_buffer); }

 private:
  void write_raw(const void* data, std::size_t size);

  std::vector<std::uint8_t> _buffer;
  std::size_t _max_size;
};

class Decoder {
 public:
  // What a failure does: throw a DecodingError (the default), or be recorded while the decoder
  // jumps to the end, so that every later read gives zero and every length gives null. A peer's
  // malformed request is then answered without unwinding the stack: the caller asks failed() once.
  enum class OnFailure { THROW, RECORD };

  explicit Decoder(std::span<const std::uint8_t> data, DecodeLimits limits = {}, OnFailure on_failure = OnFailure::THROW)
      : _data(data),
        _limits(limits),
        _memory_left(data.size() * limits.memory_per_byte + limits.memory_allowance),
        _on_failure(on_failure) {}

  std::uint8_t read_u8();
  std::uint16_t read_u16();
  std::uint32_t read_u32();
  std::uint64_t read_u64();
  // `n` bytes (n must be at most remaining()).
  std::span<const std::uint8_t> read_bytes(std::size_t n);
  // An Int32 length of a text or byte string: -1 (null) or 0..limit, and never more than the bytes left.
  std::int32_t read_string_length();
  // An Int32 array count: -1 (null) or 0..limit, never more than the bytes left.
  std::int32_t read_array_length();

  std::size_t remaining() const { return _data.size() - _pos; }
  std::size_t position() const { return _pos; }
  const DecodeLimits& limits() const { return _limits; }
  // Takes `bytes` of memory about to be allocated for decoded values out of the budget; fails with
  // a decoding error when the budget is spent. False when the decoder has failed: allocate nothing.
  bool charge(std::size_t bytes);
  // An array count whose `element_size`-byte elements are about to be allocated at once.
  bool charge_elements(std::size_t count, std::size_t element_size);
  std::size_t memory_left() const { return _memory_left; }
  // Fails when bytes are left over.
  void expect_end(const char* what);

  // Counts one level of nesting while it lives; fails beyond the limit.
  class Nesting {
   public:
    explicit Nesting(Decoder& d);
    ~Nesting() { --_d._depth; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

   private:
    Decoder& _d;
  };

  // Throws a DecodingError, or records the first failure; the caller returns at once either way.
  void fail(const std::string& what, StatusCode code = status::BadDecodingError);
  // With OnFailure::RECORD: whether decoding failed, and with which status. Only the status is
  // kept, so that a recorded failure costs no text.
  bool failed() const { return _failure.has_value(); }
  const std::optional<StatusCode>& failure() const { return _failure; }

 private:
  bool need(std::size_t n, const char* what);
  void _record(StatusCode code);

  std::span<const std::uint8_t> _data;
  std::size_t _pos = 0;
  DecodeLimits _limits;
  std::size_t _memory_left;
  int _depth = 0;
  OnFailure _on_failure;
  std::optional<StatusCode> _failure;
};

// ---------------------------------------------------------------------------------------------
// Built-in types

inline void encode(Encoder& e, bool v) { e.write_u8(v ? 1 : 0); }
inline void encode(Encoder& e, std::int8_t v) { e.write_u8(static_cast<std::uint8_t>(v)); }
inline void encode(Encoder& e, std::uint8_t v) { e.write_u8(v); }
inline void encode(Encoder& e, std::int16_t v) { e.write_u16(static_cast<std::uint16_t>(v)); }
inline void encode(Encoder& e, std::uint16_t v) { e.write_u16(v); }
inline void encode(Encoder& e, std::int32_t v) { e.write_u32(static_cast<std::uint32_t>(v)); }
inline void encode(Encoder& e, std::uint32_t v) { e.write_u32(v); }
inline void encode(Encoder& e, std::int64_t v) { e.write_u64(static_cast<std::uint64_t>(v)); }
inline void encode(Encoder& e, std::uint64_t v) { e.write_u64(v); }
void encode(Encoder& e, float v);
void encode(Encoder& e, double v);
inline void encode(Encoder& e, const std::string& v) { e.write_length_prefixed(v.data(), v.size()); }
void encode(Encoder& e, const char* v) = delete;  // would silently encode a Boolean
inline void encode(Encoder& e, DateTime v) { encode(e, v.ticks); }
void encode(Encoder& e, const Guid& v);
inline void encode(Encoder& e, const ByteString& v) { e.write_length_prefixed(v.data.data(), v.data.size()); }
inline void encode(Encoder& e, const XmlElement& v) { encode(e, v.text); }
void encode(Encoder& e, const NodeId& v);
void encode(Encoder& e, const ExpandedNodeId& v);
inline void encode(Encoder& e, StatusCode v) { e.write_u32(v.value); }
void encode(Encoder& e, const QualifiedName& v);
void encode(Encoder& e, const LocalizedText& v);
void encode(Encoder& e, const ExtensionObject& v);
void encode(Encoder& e, const DataValue& v);
void encode(Encoder& e, const Variant& v);
void encode(Encoder& e, const DiagnosticInfo& v);

void decode(Decoder& d, bool& v);
inline void decode(Decoder& d, std::int8_t& v) { v = static_cast<std::int8_t>(d.read_u8()); }
inline void decode(Decoder& d, std::uint8_t& v) { v = d.read_u8(); }
inline void decode(Decoder& d, std::int16_t& v) { v = static_cast<std::int16_t>(d.read_u16()); }
inline void decode(Decoder& d, std::uint16_t& v) { v = d.read_u16(); }
inline void decode(Decoder& d, std::int32_t& v) { v = static_cast<std::int32_t>(d.read_u32()); }
inline void decode(Decoder& d, std::uint32_t& v) { v = d.read_u32(); }
inline void decode(Decoder& d, std::int64_t& v) { v = static_cast<std::int64_t>(d.read_u64()); }
inline void decode(Decoder& d, std::uint64_t& v) { v = d.read_u64(); }
void decode(Decoder& d, float& v);
void decode(Decoder& d, double& v);
void decode(Decoder& d, std::string& v);
inline void decode(Decoder& d, DateTime& v) { decode(d, v.ticks); }
void decode(Decoder& d, Guid& v);
void decode(Decoder& d, ByteString& v);
inline void decode(Decoder& d, XmlElement& v) { decode(d, v.text); }
void decode(Decoder& d, NodeId& v);
void decode(Decoder& d, ExpandedNodeId& v);
inline void decode(Decoder& d, StatusCode& v) { v.value = d.read_u32(); }
void decode(Decoder& d, QualifiedName& v);
void decode(Decoder& d, LocalizedText& v);
void decode(Decoder& d, ExtensionObject& v);
void decode(Decoder& d, DataValue& v);
void decode(Decoder& d, Variant& v);
void decode(Decoder& d, DiagnosticInfo& v);

// ---------------------------------------------------------------------------------------------
// Enumerations (Int32) and arrays (Int32 count, -1 = null, decoded as empty)

template <class T>
requires std::is_enum_v<T>
void encode(Encoder& e, T v) { encode(e, static_cast<std::int32_t>(v)); }

template <class T>
requires std::is_enum_v<T>
void decode(Decoder& d, T& v) {
  std::int32_t raw = 0;
  decode(d, raw);
  v = static_cast<T>(raw);
}

template <class T>
void encode(Encoder& e, const std::vector<T>& v) {
  if (v.size() > 0x7FFFFFFFu) throw StatusError(status::BadEncodingLimitsExceeded, "array too long");
  encode(e, static_cast<std::int32_t>(v.size()));
  for (const auto& element : v) encode(e, element);
}

template <class T>
void decode(Decoder& d, std::vector<T>& v) {
  const std::int32_t count = d.read_array_length();
  v.clear();
  if (count <= 0 || !d.charge_elements(static_cast<std::size_t>(count), sizeof(T))) return;
  v.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count && !d.failed(); ++i) decode(d, v.emplace_back());
}

// ---------------------------------------------------------------------------------------------
// Structures that declare their fields

struct FieldEncoder {
  Encoder& e;
  template <class F>
  void operator()(const F& field) {
    encode(e, field);
  }
};

struct FieldDecoder {
  Decoder& d;
  template <class F>
  void operator()(F& field) {
    decode(d, field);
  }
};

template <class T>
concept Structure = requires(T& t, const T& ct, FieldEncoder& fe, FieldDecoder& fd) {
  T::fields(ct, fe);
  T::fields(t, fd);
};

template <Structure T>
void encode(Encoder& e, const T& s) {
  FieldEncoder visit{e};
  T::fields(s, visit);
}

template <Structure T>
void decode(Decoder& d, T& s) {
  FieldDecoder visit{d};
  T::fields(s, visit);
}

// Whole-buffer helpers.
template <class T>
std::vector<std::uint8_t> encode_to_bytes(const T& value) {
  Encoder e;
  encode(e, value);
  return e.take();
}

template <class T>
T decode_from_bytes(std::span<const std::uint8_t> bytes, const char* what = "message", DecodeLimits limits = {}) {
  Decoder d(bytes, limits);
  T value{};
  decode(d, value);
  d.expect_end(what);
  return value;
}

}  // namespace opcua
