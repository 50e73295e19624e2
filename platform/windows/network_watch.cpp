#include "platform/windows/network_watch.h"

#include <netlistmgr.h>
#include <ocidl.h>
#include <windows.h>

#include <atomic>

namespace ombrel::platform {

namespace {

// Connectivity with any internet or local-network reach counts as a network.
bool connected(NLM_CONNECTIVITY connectivity) {
  return (connectivity & (NLM_CONNECTIVITY_IPV4_INTERNET | NLM_CONNECTIVITY_IPV6_INTERNET |
                          NLM_CONNECTIVITY_IPV4_LOCALNETWORK | NLM_CONNECTIVITY_IPV6_LOCALNETWORK |
                          NLM_CONNECTIVITY_IPV4_SUBNET | NLM_CONNECTIVITY_IPV6_SUBNET)) != 0;
}

class Sink final : public INetworkListManagerEvents {
 public:
  explicit Sink(NetworkChanged on_change) : on_change_(std::move(on_change)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_INetworkListManagerEvents)) {
      *out = static_cast<INetworkListManagerEvents*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE ConnectivityChanged(NLM_CONNECTIVITY connectivity) override {
    if (on_change_) on_change_(connected(connectivity));
    return S_OK;
  }
  // The watch is gone: nothing more is reported, whatever the manager still sends.
  void silence() { on_change_ = nullptr; }

 private:
  std::atomic<ULONG> refs_{1};
  NetworkChanged on_change_;
};

class ListManagerWatch : public NetworkWatch {
 public:
  ListManagerWatch(IConnectionPoint* point, Sink* sink, DWORD cookie, bool com)
      : point_(point), sink_(sink), cookie_(cookie), com_(com) {}
  ~ListManagerWatch() override {
    sink_->silence();
    point_->Unadvise(cookie_);
    point_->Release();
    sink_->Release();
    if (com_) CoUninitialize();
  }

 private:
  IConnectionPoint* point_;
  Sink* sink_;
  DWORD cookie_;
  bool com_;
};

}  // namespace

std::unique_ptr<NetworkWatch> watch_network(NetworkChanged on_change) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const bool ours = SUCCEEDED(com);
  auto give_up = [ours] {
    if (ours) CoUninitialize();
    return nullptr;
  };
  INetworkListManager* manager = nullptr;
  if (FAILED(CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL,
                              IID_INetworkListManager, reinterpret_cast<void**>(&manager))) ||
      !manager) {
    return give_up();
  }
  IConnectionPointContainer* container = nullptr;
  const HRESULT found =
      manager->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
  manager->Release();
  if (FAILED(found) || !container) return give_up();
  IConnectionPoint* point = nullptr;
  const HRESULT has_point = container->FindConnectionPoint(IID_INetworkListManagerEvents, &point);
  container->Release();
  if (FAILED(has_point) || !point) return give_up();
  auto* sink = new Sink(std::move(on_change));
  DWORD cookie = 0;
  if (FAILED(point->Advise(sink, &cookie))) {
    sink->Release();
    point->Release();
    return give_up();
  }
  return std::make_unique<ListManagerWatch>(point, sink, cookie, ours);
}

}  // namespace ombrel::platform
