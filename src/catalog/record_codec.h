// A compact binary form of records, driven by their field tables so a field
// added to a table is carried without further code. Numbers are little-endian
// and fixed-width, texts and lists carry their length first. Decoding is
// bounds-checked and refuses anything but the exact form: any bytes give a
// record or a failure, never a read past the end.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "util/fields.h"

namespace jev::catalog::codec {

class Writer {
 public:
  void u64(uint64_t v) {
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    out_.append(b, 8);
  }
  void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
  void u32(uint32_t v) {
    char b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    out_.append(b, 4);
  }
  void text(std::string_view s) {
    u32(static_cast<uint32_t>(s.size()));
    out_.append(s);
  }
  void byte(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  std::string& out() { return out_; }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  bool ok() const { return ok_; }
  bool atEnd() const { return ok_ && pos_ == in_.size(); }
  size_t remaining() const { return in_.size() - pos_; }

  uint64_t u64() {
    if (!take(8)) return 0;
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in_[pos_ - 8 + static_cast<size_t>(i)]);
    return v;
  }
  int64_t i64() { return static_cast<int64_t>(u64()); }
  uint32_t u32() {
    if (!take(4)) return 0;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(in_[pos_ - 4 + static_cast<size_t>(i)]);
    return v;
  }
  uint8_t byte() { return take(1) ? static_cast<uint8_t>(in_[pos_ - 1]) : 0; }
  std::string_view text() {
    uint32_t n = u32();
    if (!take(n)) return {};
    return in_.substr(pos_ - n, n);
  }
  // A count of items that each take at least one byte: more than remain is
  // a corrupt count, refused before anything is reserved for it.
  uint32_t count() {
    uint32_t n = u32();
    if (n > remaining()) ok_ = false;
    return ok_ ? n : 0;
  }
  void failed() { ok_ = false; }

 private:
  bool take(size_t n) {
    if (!ok_ || n > remaining()) {
      ok_ = false;
      return false;
    }
    pos_ += n;
    return true;
  }

  std::string_view in_;
  size_t pos_ = 0;
  bool ok_ = true;
};

template <typename T>
void encode(Writer& w, const T& record);
template <typename T>
void decode(Reader& r, T& record);

template <typename M>
void encodeValue(Writer& w, const M& v) {
  if constexpr (std::is_same_v<M, std::string>) {
    w.text(v);
  } else if constexpr (std::is_same_v<M, bool>) {
    w.byte(v ? 1 : 0);
  } else if constexpr (util::records::IsInteger<M>) {
    w.i64(static_cast<int64_t>(v));
  } else if constexpr (util::records::IsOptional<M>::value) {
    w.byte(v ? 1 : 0);
    if (v) encodeValue(w, *v);
  } else if constexpr (util::records::IsVector<M>::value) {
    w.u32(static_cast<uint32_t>(v.size()));
    for (const auto& item : v) encodeValue(w, item);
  } else if constexpr (util::records::IsTextMap<M>::value) {
    w.u32(static_cast<uint32_t>(v.size()));
    for (const auto& [key, item] : v) {
      w.text(key);
      encodeValue(w, item);
    }
  } else {
    static_assert(util::records::HasFields<M>, "a member type the binary form does not know");
    encode(w, v);
  }
}

template <typename M>
void decodeValue(Reader& r, M& v) {
  if constexpr (std::is_same_v<M, std::string>) {
    v = r.text();
  } else if constexpr (std::is_same_v<M, bool>) {
    uint8_t b = r.byte();
    if (b > 1) r.failed();
    v = b == 1;
  } else if constexpr (std::is_same_v<M, int64_t>) {
    v = r.i64();
  } else if constexpr (util::records::IsInteger<M>) {
    // Written as 64 bits; a value outside the member's range is corrupt.
    int64_t wide = r.i64();
    if (!std::in_range<M>(wide)) r.failed();
    v = static_cast<M>(wide);
  } else if constexpr (util::records::IsOptional<M>::value) {
    uint8_t b = r.byte();
    if (b > 1) r.failed();
    v.reset();
    if (b == 1 && r.ok()) decodeValue(r, v.emplace());
  } else if constexpr (util::records::IsVector<M>::value) {
    uint32_t n = r.count();
    v.clear();
    for (uint32_t i = 0; i < n && r.ok(); ++i) decodeValue(r, v.emplace_back());
  } else if constexpr (util::records::IsTextMap<M>::value) {
    uint32_t n = r.count();
    v.clear();
    for (uint32_t i = 0; i < n && r.ok(); ++i) {
      std::string key(r.text());
      // Keys are written in order, each once: anything else is corrupt.
      if (!v.empty() && !(v.rbegin()->first < key)) r.failed();
      if (!r.ok()) return;
      decodeValue(r, v.emplace_hint(v.end(), std::move(key), typename M::mapped_type{})->second);
    }
  } else {
    decode(r, v);
  }
}

template <typename T>
void encode(Writer& w, const T& record) {
  util::records::forEach(util::records::tableOf<T>(), [&](const auto& f) { encodeValue(w, record.*f.member); });
}

template <typename T>
void decode(Reader& r, T& record) {
  util::records::forEach(util::records::tableOf<T>(), [&](const auto& f) {
    if (r.ok()) decodeValue(r, record.*f.member);
  });
}

}  // namespace jev::catalog::codec
