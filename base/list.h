// List<T>: a list that tells "absent" (null) from "present and empty".
// Used for every list field of a state record or API record; absent lists are written as null,
// present ones (also empty) as JSON arrays.
// A plain value that owns its items; references and iterators it hands out hold until the list changes,
// as with std::vector. One thread at a time.
#pragma once

#include <initializer_list>
#include <utility>
#include <vector>

namespace kit::base {

template <typename T>
class List {
 public:
  using value_type = T;
  using iterator = typename std::vector<T>::iterator;
  using const_iterator = typename std::vector<T>::const_iterator;

  // An absent list.
  List() = default;
  // A present list holding the given items (an empty initializer gives a present, empty list).
  List(std::initializer_list<T> items) : items_(items), present_(true) {}
  explicit List(std::vector<T> items) : items_(std::move(items)), present_(true) {}

  // A present, empty list.
  static List Empty() {
    List l;
    l.present_ = true;
    return l;
  }

  bool isNull() const { return !present_; }
  bool present() const { return present_; }
  void setNull() {
    items_.clear();
    present_ = false;
  }
  // Makes the list present and empty.
  void setEmpty() {
    items_.clear();
    present_ = true;
  }

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  T& operator[](std::size_t i) { return items_[i]; }
  const T& operator[](std::size_t i) const { return items_[i]; }
  T& back() { return items_.back(); }
  const T& back() const { return items_.back(); }
  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }

  // Appending makes the list present.
  void push_back(T v) {
    present_ = true;
    items_.push_back(std::move(v));
  }
  template <typename... A>
  T& emplace_back(A&&... a) {
    present_ = true;
    return items_.emplace_back(std::forward<A>(a)...);
  }
  void reserve(std::size_t n) { items_.reserve(n); }

  std::vector<T>& items() { return items_; }
  const std::vector<T>& items() const { return items_; }

  bool operator==(const List& o) const = default;

 private:
  std::vector<T> items_;
  bool present_ = false;
};

}  // namespace kit::base
