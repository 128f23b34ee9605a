// Reference counting of browser-framework objects.
//
// Every framework object derives (virtually) from CefBaseRefCounted and is held
// through CefRefPtr. A class gets its counter and the four counting operations
// from IMPLEMENT_REFCOUNTING(ClassName); the object deletes itself when the last
// reference goes. Counting is atomic, so references may be taken and dropped on
// any thread; the objects themselves say which thread may use them.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

class CefBaseRefCounted {
 public:
  virtual void AddRef() const = 0;
  // Returns true when this call released the last reference (the object is gone).
  virtual bool Release() const = 0;
  virtual bool HasOneRef() const = 0;
  virtual bool HasAtLeastOneRef() const = 0;

 protected:
  virtual ~CefBaseRefCounted() {}
};

// The counter that IMPLEMENT_REFCOUNTING embeds. Not copyable, so a class that
// embeds it is not copyable either.
class CefRefCount {
 public:
  CefRefCount() : count_(0) {}
  CefRefCount(const CefRefCount&) = delete;
  CefRefCount& operator=(const CefRefCount&) = delete;

  void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }
  bool Release() const { return count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }
  bool HasAtLeastOneRef() const { return count_.load(std::memory_order_acquire) >= 1; }

 private:
  mutable std::atomic<int> count_;
};

// Put inside the class body (conventionally last). Leaves the access at private.
#define IMPLEMENT_REFCOUNTING(ClassName)                                   \
 public:                                                                   \
  void AddRef() const override { cef_ref_count_.AddRef(); }                \
  bool Release() const override {                                          \
    if (cef_ref_count_.Release()) {                                        \
      delete static_cast<const ClassName*>(this);                          \
      return true;                                                         \
    }                                                                      \
    return false;                                                          \
  }                                                                        \
  bool HasOneRef() const override { return cef_ref_count_.HasOneRef(); }   \
  bool HasAtLeastOneRef() const override {                                 \
    return cef_ref_count_.HasAtLeastOneRef();                              \
  }                                                                        \
                                                                           \
 private:                                                                  \
  CefRefCount cef_ref_count_

// A plain pointer to an object whose lifetime the callee does not extend.
template <class T>
using CefRawPtr = T*;

// Counted reference. Converts implicitly to T* (so it compares, tests and
// orders by object identity) and from CefRefPtr<Derived>.
template <class T>
class CefRefPtr {
 public:
  using element_type = T;

  CefRefPtr() = default;
  CefRefPtr(std::nullptr_t) {}
  CefRefPtr(T* p) : ptr_(p) {
    if (ptr_) ptr_->AddRef();
  }
  CefRefPtr(const CefRefPtr& r) : CefRefPtr(r.ptr_) {}
  CefRefPtr(CefRefPtr&& r) noexcept : ptr_(r.ptr_) { r.ptr_ = nullptr; }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  CefRefPtr(const CefRefPtr<U>& r) : CefRefPtr(static_cast<T*>(r.get())) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  CefRefPtr(CefRefPtr<U>&& r) noexcept : ptr_(r.release_unsafe()) {}
  ~CefRefPtr() {
    if (ptr_) ptr_->Release();
  }

  CefRefPtr& operator=(T* p) {
    if (p) p->AddRef();
    T* old = ptr_;
    ptr_ = p;
    if (old) old->Release();
    return *this;
  }
  CefRefPtr& operator=(std::nullptr_t) { return *this = static_cast<T*>(nullptr); }
  CefRefPtr& operator=(const CefRefPtr& r) { return *this = r.ptr_; }
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  CefRefPtr& operator=(const CefRefPtr<U>& r) {
    return *this = static_cast<T*>(r.get());
  }
  CefRefPtr& operator=(CefRefPtr&& r) noexcept {
    CefRefPtr(std::move(r)).swap(*this);
    return *this;
  }

  T* get() const { return ptr_; }
  operator T*() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_; }
  void swap(CefRefPtr& r) noexcept { std::swap(ptr_, r.ptr_); }
  void reset() { *this = nullptr; }

  // Hands the reference over without counting; for the converting move only.
  T* release_unsafe() {
    T* p = ptr_;
    ptr_ = nullptr;
    return p;
  }

 private:
  T* ptr_ = nullptr;
};

template <class T>
struct std::hash<CefRefPtr<T>> {
  size_t operator()(const CefRefPtr<T>& p) const noexcept { return std::hash<T*>()(p.get()); }
};
