/*
 * Makes blocks of bytes over different kinds of memory and ties the life of that memory to the
 * block. Each factory sets data_ and length_, which are all a reader needs; they differ in what
 * holds the bytes: owned_, the reference in parent_, or a caller whose release callback the
 * destructor runs.
 */
#include "platform/media/BlockBuffer.h"

namespace platform::media {

BlockBuffer::~BlockBuffer() {
  if (release_) release_();
}

std::shared_ptr<BlockBuffer> BlockBuffer::create(std::size_t length) {
  std::shared_ptr<BlockBuffer> block(new BlockBuffer);
  block->owned_.assign(length, 0);
  block->data_ = block->owned_.data();
  block->length_ = length;
  return block;
}

std::shared_ptr<BlockBuffer> BlockBuffer::createWithCopy(std::span<const std::uint8_t> bytes) {
  std::shared_ptr<BlockBuffer> block(new BlockBuffer);
  block->owned_.assign(bytes.begin(), bytes.end());
  block->data_ = block->owned_.data();
  block->length_ = bytes.size();
  return block;
}

std::shared_ptr<BlockBuffer> BlockBuffer::createWithMemory(std::uint8_t* data, std::size_t length,
                                                           ReleaseCallback release, std::size_t zeroPadding) {
  std::shared_ptr<BlockBuffer> block(new BlockBuffer);
  block->data_ = data;
  block->length_ = length;
  block->zeroPadding_ = zeroPadding;
  block->release_ = std::move(release);
  return block;
}

std::shared_ptr<BlockBuffer> BlockBuffer::createReferencing(std::shared_ptr<BlockBuffer> parent, std::size_t offset,
                                                            std::size_t length) {
  // Offset is checked first so that the subtraction cannot wrap, and no sum is formed that a huge
  // length could overflow. In a parent of 10 bytes, offset 4 allows a length up to 6, and offset
  // 10 only an empty range.
  if (!parent || offset > parent->length_ || length > parent->length_ - offset) return nullptr;
  std::shared_ptr<BlockBuffer> block(new BlockBuffer);
  block->data_ = parent->data_ + offset;
  block->length_ = length;
  // The parent's padding follows only a range that ends where the parent does.
  if (offset + length == parent->length_) block->zeroPadding_ = parent->zeroPadding_;
  // Moved last, because the lines above still read the parent.
  block->parent_ = std::move(parent);
  return block;
}

}  // namespace platform::media
