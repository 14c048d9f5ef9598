// The first copy's hidden hand-over window, which receives each later
// launch as a WM_COPYDATA message, and the later launch's side of it.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "handover_message.h"
#include "windows/instance_mutex.h"

namespace lumrik::windows_shell {

// Marks a WM_COPYDATA message as a hand-over; any other is refused.
inline constexpr ULONG_PTR HANDOVER_DATA_KIND = 0x4c4d524b;  // "LMRK"

class HandOverWindow {
 public:
  using OnHandOver = std::function<void(const HandOver&)>;

  // Created on the calling thread, never shown; `onHandOver` runs on that
  // thread's event loop for every whole hand-over, after the launch that
  // sent it has been told it was taken. Nothing when the window cannot be
  // created.
  static std::optional<HandOverWindow> create(const GuardNames& names, OnHandOver onHandOver);

  HandOverWindow(HandOverWindow&& other) noexcept = default;
  HandOverWindow& operator=(HandOverWindow&&) = delete;
  HandOverWindow(const HandOverWindow&) = delete;
  ~HandOverWindow();

  struct State;

 private:
  explicit HandOverWindow(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

struct HandOverWaits {
  int tries = 40;  // looking for the window while the first copy starts
  std::chrono::milliseconds pause{25};
  std::chrono::milliseconds answer{10'000};  // for the first copy to take it
};

// Later launch's side: lets the first copy take the foreground and hands
// the launch over. True when the first copy took it.
bool handOverToFirstCopy(const GuardNames& names, const HandOver& handOver, const HandOverWaits& waits = {});

}  // namespace lumrik::windows_shell
