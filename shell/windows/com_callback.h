// WebView2 reports through COM handler objects, one interface per event,
// each with a single Invoke. This makes one from a function, so that the
// code reads as callbacks.
#pragma once

#include <windows.h>

#include <functional>
#include <utility>

namespace lumrik::windows_shell {

template <class Interface, class Invoke = decltype(&Interface::Invoke)>
class ComCallback;

template <class Interface, class Declaring, class... Args>
class ComCallback<Interface, HRESULT (STDMETHODCALLTYPE Declaring::*)(Args...)> final : public Interface {
 public:
  using Function = std::function<HRESULT(Args...)>;

  ComCallback(const IID& iid, Function function) : iid_(iid), function_(std::move(function)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

 private:
  LONG references_ = 1;
  const IID& iid_;
  Function function_;
};

// A new handler holding one reference, which the caller releases once it
// has passed it on (Microsoft::WRL::ComPtr::Attach takes it over).
template <class Interface, class Function>
Interface* comCallback(const IID& iid, Function&& function) {
  return new ComCallback<Interface>(iid, std::forward<Function>(function));
}

}  // namespace lumrik::windows_shell
