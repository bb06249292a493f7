// A growable in-memory byte stream with a position.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvel {

class TByteStream {
 public:
  // Empties the stream to size 0, position 0.
  void Clear() { data_.clear(); pos_ = 0; }

  // Writes bytes at the current position (overwriting, then growing) and advances it.
  void Write(std::string_view bytes) {
    if (bytes.empty()) return;
    if (pos_ == data_.size()) {
      data_.append(bytes);
    } else {
      if (pos_ + bytes.size() > data_.size()) data_.resize(pos_ + bytes.size());
      data_.replace(pos_, bytes.size(), bytes);
    }
    pos_ += bytes.size();
  }

  // Replaces the whole content without copying; position at the end, as after a write.
  void Assign(std::string&& bytes) { data_ = std::move(bytes); pos_ = data_.size(); }

  std::size_t Size() const { return data_.size(); }
  std::size_t Position() const { return pos_; }
  void SetPosition(std::size_t pos) { pos_ = pos < data_.size() ? pos : data_.size(); }

  // Hands the content over and leaves the stream empty.
  std::string Take() {
    pos_ = 0;
    return std::move(data_);
  }

  // Everything, whatever the position.
  const std::string& Data() const { return data_; }
  // From the position to the end.
  std::string_view Rest() const { return std::string_view(data_).substr(pos_); }

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

}  // namespace korvel
