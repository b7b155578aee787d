// VertexList and VertexBuffer: a vertex list's floats and the GL buffer that
// holds them, with the changed ranges queued until the next bind.
#pragma once

#include <epoxy/gl.h>

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

namespace vantle {

// One vertex list: vertex rows, or a flat run of the same floats.
struct VertexList {
  std::vector<float> floats;
  size_t rows = 0;   // top-level elements of a row list
  bool flat = true;  // top-level elements are floats
  VertexList() = default;
  VertexList(std::vector<float> flat_floats) : floats(std::move(flat_floats)) {}
  VertexList(std::initializer_list<float> f) : floats(f) {}
  VertexList(const std::vector<std::vector<float>>& row_list);
  static VertexList fromRows(const std::vector<std::vector<float>>& r) { return VertexList(r); }
  size_t length() const { return flat ? floats.size() : rows; }
  size_t rowLength() const { return flat || rows == 0 ? 1 : floats.size() / rows; }
};

// A vertex list in a GL buffer, with ranges queued for the next bind.
class VertexBuffer {
 public:
  VertexBuffer(VertexList l, bool is_static);
  void set(VertexList l);
  void replace(size_t start, const VertexList& part);  // start in top-level elements
  // `count` floats from `floats` at float offset `off` (a flat run of rows).
  void replaceFloats(size_t off, const float* floats, size_t count);
  void bind();
  static void unbind() { glBindBuffer(GL_ARRAY_BUFFER, 0); }
  void release();
  size_t length() const { return list_.length(); }
  const VertexList& list() const { return list_; }
  GLuint glName() const { return buffer_; }
  GLenum usage() const { return usage_; }
  // Float ranges (offset, count) waiting for the next bind; empty when the
  // whole array goes up with new storage.
  const std::vector<std::pair<size_t, size_t>>& queued() const { return queued_; }
  bool wholePending() const { return whole_; }

 private:
  VertexList list_;
  GLuint buffer_ = 0;
  GLenum usage_;
  bool whole_ = true;
  std::vector<std::pair<size_t, size_t>> queued_;
};

}  // namespace vantle
