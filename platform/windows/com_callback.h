// COM objects of ours: the IUnknown part, and WebView2's event and completion handlers made from
// lambdas (no WRL runtime in mingw).
#pragma once

#include <unknwn.h>
#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <utility>

namespace ombrel::platform::win {

template <class M>
struct InvokeSignature;
template <class C, class A, class B>
struct InvokeSignature<HRESULT (STDMETHODCALLTYPE C::*)(A, B)> {
  using First = A;
  using Second = B;
};

// IUnknown for an object of ours implementing `I` (whose IID is `kIid`): it is born with one
// reference and the last Release deletes it as `Self`.
template <class Self, class I, const IID& kIid>
class ComObject : public I {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, kIid)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete static_cast<Self*>(this);
    return left;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// One reference-counted handler object implementing `I` (whose IID is `kIid`).
template <class I, const IID& kIid>
class Callback final : public ComObject<Callback<I, kIid>, I, kIid> {
  using Sig = InvokeSignature<decltype(&I::Invoke)>;

 public:
  using Function = std::function<HRESULT(typename Sig::First, typename Sig::Second)>;
  explicit Callback(Function f) : f_(std::move(f)) {}

  HRESULT STDMETHODCALLTYPE Invoke(typename Sig::First a, typename Sig::Second b) override {
    return f_ ? f_(a, b) : S_OK;
  }

 private:
  Function f_;
};

// A handler with one reference, owned by the caller's ComPtr (attach) or given away.
template <class I, const IID& kIid, class F>
I* make_callback(F&& f) {
  return new Callback<I, kIid>(typename Callback<I, kIid>::Function(std::forward<F>(f)));
}

// Hands a new object's first reference to `to`. mingw-w64's ComPtr::Attach takes a reference
// of its own (Microsoft's does not), which would leave every such object alive for ever.
template <class T>
void adopt(Microsoft::WRL::ComPtr<T>& to, T* fresh) {
  to = fresh;
  if (fresh) fresh->Release();
}

}  // namespace ombrel::platform::win
