/*
 * Keeps vertex floats in memory and copies them to one GL buffer only when it is bound. Edits
 * change the memory at once and queue the touched range, unless a full upload is pending anyway.
 * Binding then sends either everything or the queued ranges, so GL calls happen only in bind and
 * release.
 */
#include "engineassets/gl/vertex_buffer.h"

#include <algorithm>
#include <stdexcept>

namespace vantle {

VertexList::VertexList(const std::vector<std::vector<float>>& row_list) : rows(row_list.size()), flat(false) {
  for (const auto& r : row_list) {
    // Offsets are computed as row times row length, so one uneven row would shift all that follow.
    if (!row_list.empty() && r.size() != row_list[0].size())
      throw std::invalid_argument("Vertex rows differ in length");
    floats.insert(floats.end(), r.begin(), r.end());
  }
}

VertexBuffer::VertexBuffer(VertexList l, bool is_static)
    : list_(std::move(l)), usage_(is_static ? GL_STATIC_DRAW : GL_DYNAMIC_DRAW) {}

void VertexBuffer::set(VertexList l) {
  list_ = std::move(l);
  whole_ = true;
  queued_.clear();
}

void VertexBuffer::replace(size_t start, const VertexList& part) {
  size_t per = list_.rowLength();
  if (part.floats.size() != part.length() * per)
    throw std::invalid_argument("Vertex rows of a different length than the list's");
  // start counts rows: with 5 floats per row, row 3 begins at float 15.
  size_t off = start * per;
  std::copy(part.floats.begin(), part.floats.end(), list_.floats.begin() + off);
  if (buffer_ != 0 && !whole_ && !part.floats.empty()) queued_.emplace_back(off, part.floats.size());
}

void VertexBuffer::replaceFloats(size_t off, const float* floats, size_t count) {
  std::copy_n(floats, count, list_.floats.begin() + std::ptrdiff_t(off));
  if (buffer_ != 0 && !whole_ && count) queued_.emplace_back(off, count);
}

void VertexBuffer::bind() {
  if (buffer_ == 0) {
    glGenBuffers(1, &buffer_);
    whole_ = true;
  }
  glBindBuffer(GL_ARRAY_BUFFER, buffer_);
  if (whole_) {
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(list_.floats.size() * sizeof(float)),
                 list_.floats.empty() ? nullptr : list_.floats.data(), usage_);
    whole_ = false;
    queued_.clear();
  } else {
    // Ranges are read from the current list, so overlapping edits all send the latest values.
    for (auto [off, n] : queued_)
      glBufferSubData(GL_ARRAY_BUFFER, GLintptr(off * sizeof(float)), GLsizeiptr(n * sizeof(float)),
                      list_.floats.data() + off);
    queued_.clear();
  }
}

void VertexBuffer::release() {
  if (buffer_ != 0) glDeleteBuffers(1, &buffer_);
  buffer_ = 0;
  // The next bind creates a new, empty buffer and must fill it completely.
  whole_ = true;
  queued_.clear();
}

}  // namespace vantle
