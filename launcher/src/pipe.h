// A bounded byte queue between the server's thread and an upstream client's thread: neither
// side ever holds a whole body. The server's side never blocks (it tries, and is told when
// to try again through the listener); the upstream side may wait.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

class Pipe {
 public:
  enum class Put { taken, full, abandoned };

  explicit Pipe(size_t capacity) : capacity_(capacity) {}

  // Called after every change of state, outside the lock, from whichever thread made it.
  void setListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(m_);
    listener_ = std::move(listener);
  }

  // Producer, never waiting: full while the queue holds its capacity (and is bounded).
  Put tryPut(const char* data, size_t len) {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (abandoned_) return Put::abandoned;
      if (bounded_ && size_ >= capacity_) return Put::full;
      chunks_.emplace_back(data, len);
      size_ += len;
    }
    changed();
    return Put::taken;
  }
  // Producer that may wait while the queue is full; false once the consumer has given up.
  bool put(const char* data, size_t len) {
    {
      std::unique_lock<std::mutex> lock(m_);
      cv_.wait(lock, [&] { return size_ < capacity_ || !bounded_ || abandoned_; });
      if (abandoned_) return false;
      chunks_.emplace_back(data, len);
      size_ += len;
    }
    changed();
    return true;
  }
  // Producer: no more data; ok false makes the consumer fail with why.
  void finish(bool ok, const std::string& why) {
    {
      std::lock_guard<std::mutex> lock(m_);
      ended_ = true;
      failed_ = !ok;
      why_ = why;
    }
    changed();
  }
  // Consumer. Bytes copied, 0 at a clean end, -1 when the producer failed, -2 when nothing
  // came within waitMs (negative: wait as long as it takes; 0: do not wait).
  int64_t take(char* buf, size_t cap, std::string* why, int64_t waitMs = -1) {
    int64_t copied = 0;
    {
      std::unique_lock<std::mutex> lock(m_);
      auto ready = [&] { return size_ > 0 || ended_; };
      if (waitMs < 0) {
        cv_.wait(lock, ready);
      } else if (!cv_.wait_for(lock, std::chrono::milliseconds(waitMs), ready)) {
        return -2;
      }
      if (size_ == 0) {
        if (!failed_) return 0;
        if (why) *why = why_;
        return -1;
      }
      copied = static_cast<int64_t>(copyOut(buf, cap));
    }
    changed();
    return copied;
  }
  // While unbounded, put never waits and tryPut is never full.
  void setBounded(bool bounded) {
    {
      std::lock_guard<std::mutex> lock(m_);
      bounded_ = bounded;
    }
    changed();
  }
  // Consumer gives up: the producer's next put fails instead of waiting.
  void abandon() {
    {
      std::lock_guard<std::mutex> lock(m_);
      abandoned_ = true;
      chunks_.clear();
      size_ = 0;
    }
    changed();
  }
  bool abandoned() {
    std::lock_guard<std::mutex> lock(m_);
    return abandoned_;
  }

 private:
  size_t copyOut(char* buf, size_t cap) {
    size_t copied = 0;
    while (copied < cap && !chunks_.empty()) {
      std::string& front = chunks_.front();
      size_t n = std::min(cap - copied, front.size() - offset_);
      std::memcpy(buf + copied, front.data() + offset_, n);
      copied += n;
      offset_ += n;
      if (offset_ == front.size()) {
        chunks_.pop_front();
        offset_ = 0;
      }
    }
    size_ -= copied;
    return copied;
  }
  void changed() {
    cv_.notify_all();
    std::function<void()> listener;
    {
      std::lock_guard<std::mutex> lock(m_);
      listener = listener_;
    }
    if (listener) listener();
  }

  const size_t capacity_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::string> chunks_;
  size_t offset_ = 0;
  size_t size_ = 0;
  bool ended_ = false, failed_ = false, abandoned_ = false, bounded_ = true;
  std::string why_;
  std::function<void()> listener_;
};
