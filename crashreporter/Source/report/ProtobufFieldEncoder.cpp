/*
 * Encodes single protobuf fields into the crash file's buffer or, with a null file, works out only
 * their size, so that callers can measure a message before writing it. drcrash_writer_pack picks
 * the wire form from the field type and drives a FieldHead: the constructor adds the tag, one call
 * adds the value or length, and finish commits the bytes and passes on any payload. The sizes are
 * added up the same way in both modes.
 */
#include "crashreporter/Source/report/ProtobufFieldEncoder.h"

#include <cstdlib>
#include <cstring>

namespace crashreporter {
namespace {

enum WireType : std::uint32_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5 };

// Longest field head: a 5-byte tag and a 10-byte varint (or 8 fixed bytes).
constexpr std::size_t kMaxHeadBytes = 15;

// A varint byte carries seven bits, so this is the bit count divided by 7, rounded up: 300 has 9
// bits and needs 2 bytes. The | 1 gives 0 its one byte and keeps 0 away from __builtin_clzll,
// whose result for it is undefined.
std::size_t varintSize(std::uint64_t value) {
  return (64 - static_cast<std::size_t>(__builtin_clzll(value | 1)) + 6) / 7;
}

// memcpy allows a value of another type, such as a double, and of any alignment. Eight bytes must
// be readable.
std::uint64_t load64(const void* value) {
  std::uint64_t v;
  std::memcpy(&v, value, sizeof v);
  return v;
}

std::uint32_t load32(const void* value) {
  std::uint32_t v;
  std::memcpy(&v, value, sizeof v);
  return v;
}

// One field's head (tag and scalar value, or tag and length) is encoded
// straight into the output's buffer and handed over in one commit; when only
// measuring, just its size is computed.
class FieldHead {
 public:
  FieldHead(drcrash_async_file* file, std::uint32_t fieldId, WireType wireType) : file_(file) {
    const std::uint64_t tag = (static_cast<std::uint64_t>(fieldId) << 3) | wireType;
    if (file_ == nullptr) {
      length_ = varintSize(tag);
    } else {
      // The worst case is reserved because the real size is known only after encoding; finish
      // commits just the bytes used. Nothing else may write to the file in between.
      bytes_ = drcrash_async_file_reserve(file_, kMaxHeadBytes);
      length_ = drcrash_encode_varint(tag, bytes_);
    }
  }

  void varint(std::uint64_t value) {
    if (file_ == nullptr) {
      length_ += varintSize(value);
    } else {
      length_ += drcrash_encode_varint(value, bytes_ + length_);
    }
  }

  void littleEndian(std::uint64_t value, std::size_t width) {
    if (file_ != nullptr) {
      // Shifting fixes the byte order whatever the host's is: 0x01020304 goes out as 04 03 02 01.
      for (std::size_t i = 0; i < width; ++i) bytes_[length_ + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    length_ += width;
  }

  // Hands over the head and then `payload`; the field's whole size.
  std::size_t finish(const void* payload = nullptr, std::size_t payloadLength = 0) {
    if (file_ != nullptr) {
      drcrash_async_file_commit(file_, length_);
      // The payload takes a write of its own, so kMaxHeadBytes does not bound its length.
      if (payloadLength > 0) drcrash_async_file_write(file_, payload, payloadLength);
    }
    return length_ + payloadLength;
  }

 private:
  drcrash_async_file* file_;
  std::size_t length_ = 0;
  std::uint8_t* bytes_ = nullptr;  // in the output's buffer
};

}  // namespace

// Seven bits go out per byte, lowest first, with the top bit set while more follow: 300 gives
// 0xAC, then 300 >> 7 = 2 gives 0x02. `out` needs room for up to 10 bytes.
std::size_t drcrash_encode_varint(std::uint64_t value, std::uint8_t* out) {
  std::size_t length = 0;
  while (value >= 0x80) {
    out[length++] = static_cast<std::uint8_t>(value | 0x80);
    value >>= 7;
  }
  out[length++] = static_cast<std::uint8_t>(value);
  return length;
}

std::size_t drcrash_writer_pack(drcrash_async_file* file, std::uint32_t field_id, std::uint32_t type,
                                const void* value) {
  switch (type) {
    case DRCRASH_PROTOBUF_TYPE_INT32: {
      // A negative int32 is sign-extended to 64 bits, hence ten bytes.
      FieldHead head(file, field_id, kVarint);
      const auto v = static_cast<std::int32_t>(load32(value));
      head.varint(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
      return head.finish();
    }
    case DRCRASH_PROTOBUF_TYPE_SINT32: {
      FieldHead head(file, field_id, kVarint);
      const auto v = static_cast<std::int32_t>(load32(value));
      // Zigzag keeps small negative numbers short by interleaving the signs: -1 becomes 1, 1
      // becomes 2 and -2 becomes 3.
      head.varint((static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31));
      return head.finish();
    }
    case DRCRASH_PROTOBUF_TYPE_SINT64: {
      FieldHead head(file, field_id, kVarint);
      const auto v = static_cast<std::int64_t>(load64(value));
      head.varint((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
      return head.finish();
    }
    case DRCRASH_PROTOBUF_TYPE_INT64:
    case DRCRASH_PROTOBUF_TYPE_UINT64: {
      FieldHead head(file, field_id, kVarint);
      head.varint(load64(value));
      return head.finish();
    }
    case DRCRASH_PROTOBUF_TYPE_UINT32:
    case DRCRASH_PROTOBUF_TYPE_ENUM: {
      FieldHead head(file, field_id, kVarint);
      head.varint(load32(value));
      return head.finish();
    }
    case DRCRASH_PROTOBUF_TYPE_BOOL: {
      FieldHead head(file, field_id, kVarint);
      bool b;
      std::memcpy(&b, value, sizeof b);
      head.varint(b ? 1 : 0);
      return head.finish();
    }
    case DRCRASH_PROTOBUF_TYPE_SFIXED32:
    case DRCRASH_PROTOBUF_TYPE_FIXED32:
    case DRCRASH_PROTOBUF_TYPE_FLOAT: {
      FieldHead head(file, field_id, kFixed32);
      head.littleEndian(load32(value), 4);
      return head.finish();
    }
    case DRCRASH_PROTOBUF_TYPE_SFIXED64:
    case DRCRASH_PROTOBUF_TYPE_FIXED64:
    case DRCRASH_PROTOBUF_TYPE_DOUBLE: {
      FieldHead head(file, field_id, kFixed64);
      head.littleEndian(load64(value), 8);
      return head.finish();
    }
    case DRCRASH_PROTOBUF_TYPE_STRING: {
      FieldHead head(file, field_id, kLengthDelimited);
      const char* text = static_cast<const char*>(value);
      const std::size_t length = std::strlen(text);
      head.varint(static_cast<std::uint32_t>(length));
      return head.finish(text, length);
    }
    case DRCRASH_PROTOBUF_TYPE_BYTES: {
      FieldHead head(file, field_id, kLengthDelimited);
      const auto* bytes = static_cast<const drcrash_protobuf_bytes*>(value);
      head.varint(static_cast<std::uint32_t>(bytes->len));
      return head.finish(bytes->data, bytes->len);
    }
    case DRCRASH_PROTOBUF_TYPE_MESSAGE: {
      // Only the tag and the 32-bit length are written and counted here; the caller writes the
      // body next and adds its size.
      FieldHead head(file, field_id, kLengthDelimited);
      head.varint(load32(value));
      return head.finish();
    }
    default:
      // Only the writer calls this, with constants; anything else is a bug.
      std::abort();
  }
}

}  // namespace crashreporter
